#pragma once

#include "platform/Notifications.h"

#include <QList>

// Records every notification instead of showing it.
class FakeNotifications final : public Notifications {
public:
    struct Posted {
        QString identifier;
        QString title;
        QString body;
    };

    void post(const QString& identifier, const QString& title, const QString& body) override
    {
        posted.append({identifier, title, body});
    }

    QList<Posted> posted;
};
