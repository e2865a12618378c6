#pragma once

#include <QString>

// Where this user's home and this installation's resources are.
class PlatformPaths {
public:
    virtual ~PlatformPaths() = default;

    // The current user's home folder, without a trailing separator.
    virtual QString homeFolder() const = 0;
    // The folder that holds "python/bin/python3", "server/" and "bin/".
    virtual QString resourcesFolder() const = 0;
    // What a user sees as "the application": the folder that holds the
    // executable and its resources.
    virtual QString applicationFolder() const = 0;
    // True when the system's package manager installed the application
    // folder: then it owns those files, and it, not the user, removes them.
    // Platforms without one never say so.
    virtual bool packageManaged() const { return false; }
};
