#include "platform/linux/LinuxPlatformPaths.h"

#include "platform/linux/DpkgPackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

// Both come from the install rules; these are their values.
#ifndef TIVORO_PACKAGE_NAME
#define TIVORO_PACKAGE_NAME "tivoro"
#endif
#ifndef TIVORO_APP_INSTALL_DIR
#define TIVORO_APP_INSTALL_DIR "lib/tivoro"
#endif

namespace {
const QString product = QStringLiteral("Tivoro");

// An XDG base directory: the variable's value when it is an absolute path
// (the rules say to ignore anything else), otherwise the default under the
// home.
QString baseFolder(const char* variable, const QString& home, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return home + u'/' + fallback;
}

QString stateHome(const QString& home)
{
    return baseFolder("XDG_STATE_HOME", home, QStringLiteral(".local/state"));
}

// A folder that this user owns and nobody else can enter or list.
bool privateFolder(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}
} // namespace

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

bool LinuxPlatformPaths::builtInPlace() const
{
    // The program sits in the build folder's bin/ (or the folder itself).
    const QString folder = applicationFolder();
    return QFileInfo::exists(folder + QStringLiteral("/CMakeCache.txt")) ||
           QFileInfo::exists(folder + QStringLiteral("/../CMakeCache.txt"));
}

QString LinuxPlatformPaths::supportFolder() const
{
    return baseFolder("XDG_DATA_HOME", homeFolder(), QStringLiteral(".local/share")) + u'/' + product;
}

QString LinuxPlatformPaths::cacheFolder() const
{
    return baseFolder("XDG_CACHE_HOME", homeFolder(), QStringLiteral(".cache")) + u'/' + product;
}

QString LinuxPlatformPaths::logFile() const
{
    return stateHome(homeFolder()) + u'/' + product + QStringLiteral("/Tivoro.log");
}

QString LinuxPlatformPaths::earlierSupportFolder() const
{
    return homeFolder() + QStringLiteral("/Library/Application Support/Tivoro");
}

QString LinuxPlatformPaths::earlierLogFile() const
{
    return homeFolder() + QStringLiteral("/Library/Logs/Tivoro.log");
}

QString LinuxPlatformPaths::instanceFolder() const
{
    return homeFolder() + u'/' + QStringLiteral(".local/state/") + product + QStringLiteral("/esecuzione");
}

QString LinuxPlatformPaths::runtimeFolder() const
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && privateFolder(runtime))
        return QDir::cleanPath(runtime);
    return {};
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
