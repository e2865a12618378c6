#include "supervision/ServerFolders.h"

#include <QDir>

namespace {
QString join(const QString& folder, const QString& relative)
{
    return QDir::cleanPath(folder + u'/' + relative);
}
} // namespace

ServerFolders ServerFolders::resolve(std::optional<QString> testFolder, const QString& home, const QString& resources)
{
    ServerFolders f;
    f.testFolder = testFolder;
    f.home = QDir::cleanPath(home);
    f.resources = QDir::cleanPath(QDir(resources).absolutePath());
    if (testFolder) {
        f.support = QDir::cleanPath(QDir(*testFolder).absolutePath());
        f.logURL = join(f.support, QStringLiteral("Tivoro.log"));
    } else {
        f.support = join(f.home, QStringLiteral("Library/Application Support/Tivoro"));
        f.logURL = join(f.home, QStringLiteral("Library/Logs/Tivoro.log"));
    }
    f.data = join(f.support, QStringLiteral("dati"));
    f.models = join(f.support, QStringLiteral("models"));
    f.updates = join(f.support, QStringLiteral("codice"));
    f.cache = join(f.support, QStringLiteral("cache"));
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
