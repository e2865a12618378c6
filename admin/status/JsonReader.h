#pragma once

#include <QJsonObject>
#include <QList>

// Typed values out of a JSON object from the server, without ever failing:
// a missing key or a value of another type reads as the reader's empty
// value, so a server that changes its answers cannot break a poll.
class JsonReader {
public:
    explicit JsonReader(QJsonObject object) : object(std::move(object)) {}

    // A string as it stands; a number as its decimal text; a boolean as 1
    // or 0; an array or object as compact JSON; missing or null as "".
    QString str(const QString& key) const;
    // An integer as it stands; a fraction truncated toward zero (clamped to
    // the 64-bit range); a boolean as 1 or 0; anything else 0.
    qint64 integer(const QString& key) const;
    // An array whose elements are all objects; anything else is empty.
    QList<QJsonObject> list(const QString& key) const;

private:
    QJsonObject object;
};
