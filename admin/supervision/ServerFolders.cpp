/*
 * Works out the server's paths, from the test folder or from the platform, and returns them as a
 * plain struct. Both branches set the support folder first, because the data, models and updates
 * folders are then derived from it in the same way. The transcriber's model folders are computed
 * on request from home and the environment.
 */
#include "supervision/ServerFolders.h"

#include "places/TranscriberModelsFolder.h"
#include "platform/PlatformPaths.h"

#include <QDir>
#include <QFile>

namespace {
QString join(const QString& folder, const QString& relative)
{
    // Cleaning also folds a doubled slash: "/" and "dati" give "/dati".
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
        // A relative test folder is resolved against the working directory now, so a later change
        // of directory does not move it.
        f.support = QDir::cleanPath(QDir(*testFolder).absolutePath());
        f.logFile = join(f.support, QStringLiteral("Tivoro.log"));
        f.cache = join(f.support, QStringLiteral("cache"));
    } else {
        f.support = QDir::cleanPath(paths.supportFolder());
        f.logFile = QDir::cleanPath(paths.logFile());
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
    QStringList folders;
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    for (const std::filesystem::path& folder :
         TranscriberModelsFolder::everyDefault(dataHome.toStdString(), QFile::encodeName(home).toStdString()))
        folders << QDir::cleanPath(QFile::decodeName(folder.c_str()));
    return folders;
}
