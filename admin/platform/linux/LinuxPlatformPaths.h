#pragma once

#include "platform/PlatformPaths.h"

// The home folder as Qt reports it (it honours HOME), and the resources
// folder laid out beside the executable, in the build tree and after
// installation alike.
class LinuxPlatformPaths final : public PlatformPaths {
public:
    QString homeFolder() const override;
    QString resourcesFolder() const override;
    QString applicationFolder() const override;
};
