#include "platform/linux/XdgAutostartLoginItem.h"

#include "platform/linux/LinuxTexts.h"

#include "edition/AdminEdition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

XdgAutostartLoginItem::XdgAutostartLoginItem(QString executable) : executable(std::move(executable)) {}

QString XdgAutostartLoginItem::entryPath() const
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // By the XDG base directory rules a relative value is ignored.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config) + QStringLiteral("/autostart/TivoroAdmin.desktop");
}

LoginItem::Status XdgAutostartLoginItem::status() const
{
    QFile entry(entryPath());
    if (!entry.open(QIODevice::ReadOnly))
        return Status::notRegistered;
    // An entry that a desktop's settings switched off stays on disk with
    // Hidden=true or X-GNOME-Autostart-enabled=false.
    for (const QByteArray& raw : entry.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return Status::notRegistered;
    }
    return Status::enabled;
}

QString XdgAutostartLoginItem::execValue(const QString& program)
{
    // Inside double quotes the Exec key reserves ", `, $ and \, each escaped
    // with a backslash; then the whole value is a desktop-entry string, in
    // which a backslash is written twice. A percent sign is a field code
    // unless doubled.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return quoted;
}

QString XdgAutostartLoginItem::registerItem()
{
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QCoreApplication::translate("LoginItem", "Non riesco a creare la cartella %1.")
            .arg(QFileInfo(path).absolutePath());

    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + LinuxTexts::table().programName + u'\n';
    text += QStringLiteral("Exec=") + execValue(executable) + u'\n';
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        return QCoreApplication::translate("LoginItem", "Non riesco a scrivere %1: %2.")
            .arg(path, file.errorString());
    return {};
}

QString XdgAutostartLoginItem::unregisterItem()
{
    const QString path = entryPath();
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return {};
    QFile file(path);
    if (!file.remove())
        return QCoreApplication::translate("LoginItem", "Non riesco a togliere %1: %2.")
            .arg(path, file.errorString());
    return {};
}

bool XdgAutostartLoginItem::serverRunsAsService() const
{
    // "systemctl --user enable" links the unit into the .wants folder of
    // its target, in the same configuration folder as the autostart entry;
    // "--global" does the same under /etc.
    const QString config = QFileInfo(QFileInfo(entryPath()).absolutePath()).absolutePath();
    for (const QString& units : {config + QStringLiteral("/systemd/user"), QStringLiteral("/etc/systemd/user")}) {
        const QDir folder(units);
        for (const QString& wants : folder.entryList({QStringLiteral("*.wants")}, QDir::Dirs)) {
            // A link, as systemctl makes it, counts even where it points to
            // a unit of another root (a chroot's, a container's).
            const QFileInfo unit(folder.filePath(wants) + QStringLiteral("/tivoro.service"));
            if (unit.exists() || unit.isSymLink())
                return true;
        }
    }
    return false;
}
