#pragma once

#include <QString>

// The service manager that started this program, if one did (systemd's user
// manager, from the tivoro.service unit): what it is told of the
// supervisor's progress, and whether the lines of standard output go to its
// journal. Without a service manager every call does nothing.
// Main thread only; nothing here waits for the manager's answer, and a
// manager that has gone away is no failure of ours.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // The supervisor is up: its server answers, or nothing is to start.
    virtual void ready() = 0;
    // A one-line description of the state, shown by "systemctl status".
    virtual void status(const QString& line) = 0;
    // The supervisor is stopping its server and will end.
    virtual void stopping() = 0;
    // Standard output is the journal: each line carries its priority there,
    // and the journal keeps the time.
    virtual bool outputToJournal() const = 0;
};
