#pragma once

#include <QString>

// One Debian package as dpkg knows it. dpkg keeps, for every installed
// package, the list of the paths it unpacked ("info/<name>.list" in its
// database folder) and deletes that list when the package goes; reading it
// answers "did the package manager install this file?" without running a
// program on the caller's thread.
class DpkgPackage {
public:
    explicit DpkgPackage(QString name, QString databaseFolder = QStringLiteral("/var/lib/dpkg"));

    // True when the package is installed and lists the file among its own.
    // file: an absolute path as installed (symbolic links resolved).
    bool owns(const QString& file) const;

private:
    QString name;
    QString databaseFolder;
};
