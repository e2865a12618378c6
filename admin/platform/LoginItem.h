#pragma once

#include <QString>

// The registration of this application as something that starts when the
// user logs in.
// Main thread only. Each call has done its work when it returns, so a
// status() right after a change already sees it.
class LoginItem {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItem() = default;

    virtual Status status() const = 0;
    // Both return an empty text on success, else a sentence for a person.
    virtual QString registerItem() = 0;
    virtual QString unregisterItem() = 0;
    // Opens the system's own place where the user approves login items.
    // Platforms that never ask for approval do nothing.
    virtual void openSystemSettings() = 0;
    // Where the registration is kept, for a person to be told; empty where
    // it is no file of the user's.
    virtual QString location() const { return {}; }
    // Whether the server starts on its own, as a service of the user's
    // (enabled in systemd's user manager): the login item then starts the
    // tray alone, which joins that service.
    virtual bool serverRunsAsService() const { return false; }
};
