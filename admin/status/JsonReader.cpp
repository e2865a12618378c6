/*
 * Reads fields of a JSON object without ever reporting an error: a missing key or an unusable type
 * gives an empty string, 0 or an empty list. holdsInteger() decides whether a number takes the
 * exact 64-bit path or the one through double.
 */
#include "status/JsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <limits>

namespace {
// QJsonValue keeps whole numbers of the text as 64-bit integers and
// everything else as doubles; the variant tells them apart.
bool holdsInteger(const QJsonValue& value)
{
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}
} // namespace

QString JsonReader::str(const QString& key) const
{
    const QJsonValue value = object.value(key);
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // A double cannot hold every whole number above 2^53: 9007199254740993 would become
        // 9007199254740992.
        if (holdsInteger(value))
            return QString::number(value.toInteger());
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

qint64 JsonReader::integer(const QString& key) const
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    // Text is not parsed, so the string "12" gives 0 here.
    if (!value.isDouble())
        return 0;
    if (holdsInteger(value))
        return value.toInteger();
    // Rounds towards zero: 2.9 gives 2 and -2.9 gives -2.
    const double truncated = std::trunc(value.toDouble());
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (truncated >= limit)
        return std::numeric_limits<qint64>::max();
    // Strictly less, because -2^63 itself fits in a qint64 while +2^63 does not. Both checks must
    // precede the cast, which is undefined outside the range.
    if (truncated < -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(truncated);
}

QList<QJsonObject> JsonReader::list(const QString& key) const
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    QList<QJsonObject> objects;
    for (const QJsonValue& element : value.toArray()) {
        // One element that is not an object empties the whole result, so callers do not get a
        // partial list.
        if (!element.isObject())
            return {};
        objects.append(element.toObject());
    }
    return objects;
}
