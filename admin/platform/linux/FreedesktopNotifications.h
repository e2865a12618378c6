#pragma once

#include "platform/Notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <optional>

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). An identifier maps to
// the id the service gave its last notification, passed back as replaces_id
// so that the newer one takes the older one's place. Every call is
// asynchronous: a slow or missing service never holds up the caller, and a
// missing one just means that nothing is shown.
class FreedesktopNotifications final : public QObject, public Notifications {
    Q_OBJECT

public:
    explicit FreedesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);

    void post(const QString& identifier, const QString& title, const QString& body) override;

private:
    struct Content {
        QString title;
        QString body;
    };
    // What is known about one identifier's notification.
    struct Entry {
        uint shownId = 0;
        bool inFlight = false;
        std::optional<Content> waiting;
    };

    void send(const QString& identifier, const Content& content);

    QDBusConnection bus;
    QHash<QString, Entry> entries;
};
