#pragma once

#include "platform/DockPlatform.h"

// Linux desktops have no Dock, no activation policy and no automatic
// termination: nothing to do. The policy is remembered only so that the
// callers' "switch when it is not already" reads the way it does elsewhere.
class NoDock final : public DockPlatform {
public:
    void disableAutomaticTermination(const QString&) override {}
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy next) override { policy = next; }
    void activate() override {}

private:
    ActivationPolicy policy = ActivationPolicy::regular;
};
