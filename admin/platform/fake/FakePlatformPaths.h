#pragma once

#include "platform/PlatformPaths.h"

// Fixed folders, for tests that lay out their own home and resources. The
// user's places lie under the home as on a Linux desktop, and the earlier
// ones where the macOS layout put them; tests may set any of them.
class FakePlatformPaths final : public PlatformPaths {
public:
    FakePlatformPaths(QString home, QString resources, QString application = {})
        : home(std::move(home)), resources(std::move(resources)), application(std::move(application))
    {
        if (this->home.isEmpty())
            return;
        support = this->home + QStringLiteral("/.local/share/Tivoro");
        cache = this->home + QStringLiteral("/.cache/Tivoro");
        log = this->home + QStringLiteral("/.local/state/Tivoro/Tivoro.log");
        earlierSupport = this->home + QStringLiteral("/Library/Application Support/Tivoro");
        earlierLog = this->home + QStringLiteral("/Library/Logs/Tivoro.log");
        instance = this->home + QStringLiteral("/.local/state/Tivoro/esecuzione");
    }

    QString homeFolder() const override { return home; }
    QString resourcesFolder() const override { return resources; }
    QString applicationFolder() const override { return application; }
    bool packageManaged() const override { return managed; }
    bool builtInPlace() const override { return builtHere; }
    QString supportFolder() const override { return support; }
    QString cacheFolder() const override { return cache; }
    QString logFile() const override { return log; }
    QString earlierSupportFolder() const override { return earlierSupport; }
    QString earlierLogFile() const override { return earlierLog; }
    QString instanceFolder() const override { return instance; }
    QString runtimeFolder() const override { return runtime; }

    QString home;
    QString resources;
    QString application;
    bool managed = false;
    bool builtHere = false;
    QString support, cache, log, earlierSupport, earlierLog, instance;
    // No login session unless a test gives one.
    QString runtime;
};
