#include "platform/linux/DpkgPackage.h"

#include <QDir>
#include <QFile>

DpkgPackage::DpkgPackage(QString name, QString databaseFolder)
    : name(std::move(name)), databaseFolder(std::move(databaseFolder))
{
}

bool DpkgPackage::owns(const QString& file) const
{
    if (name.isEmpty() || !QDir::isAbsolutePath(file))
        return false;
    const QByteArray wanted = QDir::cleanPath(file).toUtf8();
    // A package that may be installed for several architectures at once
    // keeps its list under "<name>:<arch>.list".
    const QDir info(databaseFolder + QStringLiteral("/info"));
    const QStringList lists =
        QStringList{name + QStringLiteral(".list")} + info.entryList({name + QStringLiteral(":*.list")}, QDir::Files);
    for (const QString& list : lists) {
        QFile paths(info.filePath(list));
        if (!paths.open(QIODevice::ReadOnly))
            continue;
        while (!paths.atEnd()) {
            QByteArray line = paths.readLine();
            if (line.endsWith('\n'))
                line.chop(1);
            if (line == wanted)
                return true;
        }
    }
    return false;
}
