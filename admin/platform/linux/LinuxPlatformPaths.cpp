#include "platform/linux/LinuxPlatformPaths.h"

#include <QCoreApplication>
#include <QDir>

QString LinuxPlatformPaths::homeFolder() const
{
    return QDir::cleanPath(QDir::homePath());
}

QString LinuxPlatformPaths::resourcesFolder() const
{
    return applicationFolder() + QStringLiteral("/resources");
}

QString LinuxPlatformPaths::applicationFolder() const
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath());
}
