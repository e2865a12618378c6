#pragma once

#include "platform/UserDefaults.h"

#include <QHash>
#include <QVariant>

// User defaults held in memory, for tests.
class FakeUserDefaults final : public UserDefaults {
public:
    std::optional<QString> string(const QString& key) const override;
    qint64 integer(const QString& key) const override;
    bool boolean(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setBoolean(const QString& key, bool value) override;
    void remove(const QString& key) override;
    void removeAll() override { values.clear(); }

    QHash<QString, QVariant> values;
};
