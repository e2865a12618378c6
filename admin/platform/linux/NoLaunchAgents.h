#pragma once

#include "platform/LaunchAgents.h"

// Linux has no per-user launch agents: the old script installation never
// ran under one here, so there is nothing to boot out.
class NoLaunchAgents final : public LaunchAgents {
public:
    int bootOut(const QString&) override { return -1; }
};
