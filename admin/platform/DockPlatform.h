#pragma once

#include <QString>

// What a desktop with a Dock does for an application: keeps it from being
// ended on its own, shows or hides its Dock icon (the activation policy)
// and brings it to the front. Desktops without a Dock do nothing here; the
// decisions about when to ask stay in the callers.
// Main thread only; every call returns at once and reports no failure.
class DockPlatform {
public:
    // regular: a Dock icon and a menu bar of its own; accessory: neither.
    enum class ActivationPolicy { regular, accessory };

    virtual ~DockPlatform() = default;

    // Automatic and sudden termination off, with the reason the system shows.
    virtual void disableAutomaticTermination(const QString& reason) = 0;
    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Brings the application in front of every other one.
    virtual void activate() = 0;
};
