#pragma once

#include "platform/PlatformPaths.h"

// Fixed folders, for tests that lay out their own home and resources.
class FakePlatformPaths final : public PlatformPaths {
public:
    FakePlatformPaths(QString home, QString resources, QString application = {})
        : home(std::move(home)), resources(std::move(resources)), application(std::move(application))
    {
    }

    QString homeFolder() const override { return home; }
    QString resourcesFolder() const override { return resources; }
    QString applicationFolder() const override { return application; }
    bool packageManaged() const override { return managed; }

    QString home;
    QString resources;
    QString application;
    bool managed = false;
};
