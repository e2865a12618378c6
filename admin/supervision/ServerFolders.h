#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class PlatformPaths;

// Where the server's writable state, its caches and the shared log live, and
// where the application's own server code is. Fixed for the life of a
// supervisor.
struct ServerFolders {
    // The user default "supporto": when set, the whole installation lives in
    // that one folder and older installations are not taken over.
    std::optional<QString> testFolder;
    QString home;
    QString resources;

    QString support;
    QString data;
    QString models;
    QString updates;
    QString cache;
    QString logFile;
    // Where an earlier build on this platform kept the support folder and
    // the log; empty when it kept them where they are now.
    QString earlierSupport;
    QString earlierLog;

    // resources + "server": the code the application ships.
    QString appCode() const { return resources + QStringLiteral("/server"); }
    // resources + "python/bin/python3": the interpreter the server runs on.
    QString interpreter() const { return resources + QStringLiteral("/python/bin/python3"); }

    bool testMode() const { return testFolder.has_value(); }

    // Where the transcriber that the server runs keeps the speech models it
    // downloaded: under the home folder (the server passes on HOME only),
    // and under the data folder the user's own environment names, where an
    // install from a terminal put them. None in test mode, which keeps to
    // its own folder.
    QStringList transcriberModels() const;

    // The platform's places for this user, or all in the test folder.
    static ServerFolders resolve(std::optional<QString> testFolder, const PlatformPaths& paths);
};
