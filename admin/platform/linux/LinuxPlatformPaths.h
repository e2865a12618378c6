#pragma once

#include "platform/PlatformPaths.h"

// The home folder as Qt reports it (it honours HOME), and the resources
// folder laid out beside the executable, in the build tree and after
// installation alike. Qt reads the executable's path from the kernel with
// every link resolved, so a program started through <prefix>/bin/TivoroAdmin
// finds the real application folder.
class LinuxPlatformPaths final : public PlatformPaths {
public:
    QString homeFolder() const override;
    QString resourcesFolder() const override;
    QString applicationFolder() const override;
    // dpkg lists this executable among the files of the package.
    bool packageManaged() const override;

    // The command that starts the given executable the way a user would:
    // in an installed tree <prefix>/lib/tivoro/<name> is started through
    // <prefix>/bin/<name> when that link leads to it; anything else is
    // started by its own path.
    static QString commandFor(const QString& executable);
};
