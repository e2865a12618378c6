#include "platform/fake/FakeUserDefaults.h"

std::optional<QString> FakeUserDefaults::string(const QString& key) const
{
    if (!values.contains(key))
        return std::nullopt;
    return values.value(key).toString();
}

qint64 FakeUserDefaults::integer(const QString& key) const
{
    bool ok = false;
    const qint64 value = values.value(key).toString().toLongLong(&ok);
    return ok ? value : 0;
}

bool FakeUserDefaults::boolean(const QString& key) const
{
    return values.value(key).toBool();
}

void FakeUserDefaults::setString(const QString& key, const QString& value)
{
    values.insert(key, value);
}

void FakeUserDefaults::setBoolean(const QString& key, bool value)
{
    values.insert(key, value);
}

void FakeUserDefaults::remove(const QString& key)
{
    values.remove(key);
}
