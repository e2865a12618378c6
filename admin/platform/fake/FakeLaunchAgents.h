#pragma once

#include "platform/LaunchAgents.h"

#include <QStringList>

// Records the labels that were booted out.
class FakeLaunchAgents final : public LaunchAgents {
public:
    int bootOut(const QString& label) override
    {
        bootedOut << label;
        return 0;
    }

    QStringList bootedOut;
};
