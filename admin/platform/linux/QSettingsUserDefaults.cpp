/*
 * Keeps preferences in a single QSettings object that stays in step with its file. Typed reads
 * call sync() first, to pick up what another process wrote, and changes call it afterwards, to
 * write at once.
 */
#include "platform/linux/QSettingsUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QSettingsUserDefaults::QSettingsUserDefaults() : settings(QStringLiteral("Tivoro"), QStringLiteral("TivoroAdmin")) {}

std::optional<QString> QSettingsUserDefaults::string(const QString& key) const
{
    settings.sync();
    const QVariant value = settings.value(key);
    // QSettings turns an INI value with unquoted commas into a string list; having no single text,
    // it counts as absent.
    if (!value.isValid() || value.typeId() == QMetaType::QStringList)
        return std::nullopt;
    return value.toString();
}

qint64 QSettingsUserDefaults::integer(const QString& key) const
{
    settings.sync();
    bool ok = false;
    // A missing key, "12a" and a stored 0 all give 0.
    const qint64 value = settings.value(key).toString().trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

bool QSettingsUserDefaults::boolean(const QString& key) const
{
    settings.sync();
    // " Yes " and "2" are true; "on" is false.
    const QString text = settings.value(key).toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("yes"))
        return true;
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok && number != 0;
}

void QSettingsUserDefaults::setString(const QString& key, const QString& value)
{
    settings.setValue(key, value);
    settings.sync();
}

void QSettingsUserDefaults::setBoolean(const QString& key, bool value)
{
    settings.setValue(key, value);
    settings.sync();
}

void QSettingsUserDefaults::remove(const QString& key)
{
    settings.remove(key);
    settings.sync();
}

QString QSettingsUserDefaults::location() const
{
    return settings.fileName();
}

void QSettingsUserDefaults::removeAll()
{
    // Clearing and syncing first leaves no pending change that could write the file again later.
    settings.clear();
    settings.sync();
    const QString file = settings.fileName();
    QFile::remove(file);
    // rmdir only succeeds on an empty folder: anything else kept there stays.
    QDir().rmdir(QFileInfo(file).absolutePath());
}
