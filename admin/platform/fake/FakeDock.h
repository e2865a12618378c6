#pragma once

#include "platform/DockPlatform.h"

#include <QStringList>

// Records every call, in order.
class FakeDock final : public DockPlatform {
public:
    void disableAutomaticTermination(const QString& reason) override { calls << "disable:" + reason; }
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy next) override
    {
        policy = next;
        calls << (next == ActivationPolicy::regular ? QStringLiteral("regular") : QStringLiteral("accessory"));
    }
    void activate() override { calls << QStringLiteral("activate"); }

    ActivationPolicy policy = ActivationPolicy::regular;
    QStringList calls;
};
