#pragma once

#include "platform/PlatformPaths.h"

// The home folder as Qt reports it (it honours HOME), the XDG base
// directories for the user's files, and the resources folder laid out
// beside the executable, in the build tree and after installation alike. Qt reads the executable's path from the kernel with
// every link resolved, so a program started through <prefix>/bin/TivoroAdmin
// finds the real application folder.
class LinuxPlatformPaths final : public PlatformPaths {
public:
    QString homeFolder() const override;
    QString resourcesFolder() const override;
    QString applicationFolder() const override;
    // dpkg lists this executable among the files of the package.
    bool packageManaged() const override;
    bool builtInPlace() const override;

    // $XDG_DATA_HOME/Tivoro, $XDG_CACHE_HOME/Tivoro and
    // $XDG_STATE_HOME/Tivoro/Tivoro.log, with the XDG defaults under the
    // home (~/.local/share, ~/.cache, ~/.local/state).
    QString supportFolder() const override;
    QString cacheFolder() const override;
    QString logFile() const override;
    // Earlier builds kept the macOS layout under the home: ~/Library/...
    QString earlierSupportFolder() const override;
    QString earlierLogFile() const override;
    // ~/.local/state/Tivoro/esecuzione. Neither $XDG_STATE_HOME nor
    // $XDG_RUNTIME_DIR has a say: a desktop session sets them, a launch from
    // cron, su or ssh without a session often does not, and both launches
    // must find the same lock.
    QString instanceFolder() const override;
    // $XDG_RUNTIME_DIR when it is what the XDG rules promise (an absolute
    // folder of this user's that nobody else may enter); else none.
    QString runtimeFolder() const override;

    // The command that starts the given executable the way a user would:
    // in an installed tree <prefix>/lib/tivoro/<name> is started through
    // <prefix>/bin/<name> when that link leads to it; anything else is
    // started by its own path.
    static QString commandFor(const QString& executable);
};
