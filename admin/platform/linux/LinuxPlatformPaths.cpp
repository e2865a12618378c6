#include "platform/linux/LinuxPlatformPaths.h"

#include "platform/linux/DpkgPackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// Both come from the install rules; these are their values.
#ifndef TIVORO_PACKAGE_NAME
#define TIVORO_PACKAGE_NAME "tivoro"
#endif
#ifndef TIVORO_APP_INSTALL_DIR
#define TIVORO_APP_INSTALL_DIR "lib/tivoro"
#endif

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

bool LinuxPlatformPaths::packageManaged() const
{
    // The files cannot change owner while the program runs from them.
    static const bool managed =
        DpkgPackage(QStringLiteral(TIVORO_PACKAGE_NAME)).owns(QCoreApplication::applicationFilePath());
    return managed;
}

QString LinuxPlatformPaths::commandFor(const QString& executable)
{
    const QFileInfo program(executable);
    const QString folder = QDir::cleanPath(program.absolutePath());
    const QString installed = QStringLiteral("/" TIVORO_APP_INSTALL_DIR);
    if (!folder.endsWith(installed))
        return executable;
    const QString prefix = folder.chopped(installed.size());
    const QFileInfo command(prefix + QStringLiteral("/bin/") + program.fileName());
    if (!command.isSymLink() || command.canonicalFilePath().isEmpty() ||
        command.canonicalFilePath() != program.canonicalFilePath())
        return executable;
    return command.absoluteFilePath();
}
