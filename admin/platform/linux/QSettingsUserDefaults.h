#pragma once

#include "platform/UserDefaults.h"

#include <QSettings>

// User defaults in QSettings("Tivoro", "TivoroAdmin"): an INI file under the
// user's configuration folder on Linux (on macOS the same class would write
// the application's NSUserDefaults domain).
class QSettingsUserDefaults final : public UserDefaults {
public:
    QSettingsUserDefaults();

    std::optional<QString> string(const QString& key) const override;
    qint64 integer(const QString& key) const override;
    bool boolean(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setBoolean(const QString& key, bool value) override;
    void remove(const QString& key) override;
    // Also removes the INI file and its folder when that is left empty.
    void removeAll() override;
    QString location() const override;

private:
    mutable QSettings settings;
};
