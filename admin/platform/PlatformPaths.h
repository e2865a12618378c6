#pragma once

#include <QString>

// Where this user's home, this user's files of the application and this
// installation's resources are.
// Main thread only. Asking creates nothing: any folder named may not exist
// yet, and making it is the caller's part.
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
    // True when the application runs from the build tree it was made in:
    // there is no program folder for the user to move away.
    virtual bool builtInPlace() const { return false; }

    // Where the server's writable state (keys, invitations, models,
    // downloaded code) lives, where caches go, and the shared log file,
    // each in the place this desktop keeps such things.
    virtual QString supportFolder() const = 0;
    virtual QString cacheFolder() const = 0;
    virtual QString logFile() const = 0;
    // The support folder and the log where an earlier build on this
    // platform kept them; empty where they never were elsewhere.
    virtual QString earlierSupportFolder() const { return {}; }
    virtual QString earlierLogFile() const { return {}; }
    // The folder of the lock that keeps one running instance per user and
    // installation: only this user may reach it, and every launch of the
    // same user finds the same one, whatever its environment and whether a
    // login session exists. It may not exist yet.
    virtual QString instanceFolder() const = 0;
    // The login session's own folder for sockets and the like, private to
    // this user; empty when there is none.
    virtual QString runtimeFolder() const = 0;

    // A path as a person writes it: the home as "~".
    QString shown(const QString& path) const
    {
        const QString home = homeFolder();
        if (!home.isEmpty() && home != QStringLiteral("/") && path.startsWith(home + u'/'))
            return u'~' + path.mid(home.size());
        return path;
    }
};
