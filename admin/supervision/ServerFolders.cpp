#include "supervision/ServerFolders.h"

#include "platform/PlatformPaths.h"

#include <QDir>

namespace {
QString join(const QString& folder, const QString& relative)
{
    return QDir::cleanPath(folder + u'/' + relative);
}
} // namespace

ServerFolders ServerFolders::resolve(std::optional<QString> testFolder, const PlatformPaths& paths)
{
    ServerFolders f;
    f.testFolder = testFolder;
    f.home = QDir::cleanPath(paths.homeFolder());
    f.resources = QDir::cleanPath(QDir(paths.resourcesFolder()).absolutePath());
    if (testFolder) {
        f.support = QDir::cleanPath(QDir(*testFolder).absolutePath());
        f.logURL = join(f.support, QStringLiteral("Tivoro.log"));
        f.cache = join(f.support, QStringLiteral("cache"));
    } else {
        f.support = QDir::cleanPath(paths.supportFolder());
        f.logURL = QDir::cleanPath(paths.logFile());
        f.cache = QDir::cleanPath(paths.cacheFolder());
        if (!paths.earlierSupportFolder().isEmpty())
            f.earlierSupport = QDir::cleanPath(paths.earlierSupportFolder());
        if (!paths.earlierLogFile().isEmpty())
            f.earlierLog = QDir::cleanPath(paths.earlierLogFile());
    }
    f.data = join(f.support, QStringLiteral("dati"));
    f.models = join(f.support, QStringLiteral("models"));
    f.updates = join(f.support, QStringLiteral("codice"));
    return f;
}

QStringList ServerFolders::transcriberModels() const
{
    if (testMode())
        return {};
    QStringList folders{join(home, QStringLiteral(".local/share/trascrivi/modelli"))};
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(dataHome)) {
        const QString own = join(dataHome, QStringLiteral("trascrivi/modelli"));
        if (!folders.contains(own))
            folders << own;
    }
    return folders;
}
