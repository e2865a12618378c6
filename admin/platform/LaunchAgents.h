#pragma once

#include <QString>

// The per-user launch services that started the old script installation.
// Main thread only. bootOut() waits for the system's tool to end and
// reports every failure in its result.
class LaunchAgents {
public:
    virtual ~LaunchAgents() = default;

    // Stops the service with the given label and removes it from the user's
    // launch services. Returns the tool's termination status, or -1 when it
    // could not be run (or the platform has no such services).
    virtual int bootOut(const QString& label) = 0;
};
