#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The user's persistent settings ("porta", "supporto", "inPausa",
// "primoAvvioFatto"). Reads never fail: a missing or unreadable key reads as
// absent, 0 or false, the way the settings store of a Mac answers.
// Main thread only. A write is in the store when it returns, and a read
// sees what another instance wrote meanwhile.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<QString> string(const QString& key) const = 0;
    // The value read as an integer; 0 when missing or not a number.
    virtual qint64 integer(const QString& key) const = 0;
    // The value read as a boolean; false when missing.
    virtual bool boolean(const QString& key) const = 0;

    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void setBoolean(const QString& key, bool value) = 0;
    virtual void remove(const QString& key) = 0;
    // Forgets every setting and removes the store itself (the uninstall).
    virtual void removeAll() = 0;
    // Where the store is, for a person to be told; empty where it is no file.
    virtual QString location() const { return {}; }
};
