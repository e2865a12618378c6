#pragma once

// org.freedesktop.Notifications as a test registers it on a private bus:
// records every Notify call and answers like a real service (a new id, or
// the one it was asked to replace), after an optional delay.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

class FakeNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint answeredId = 0;
    };

    bool registerOn(QDBusConnection bus)
    {
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots) &&
               bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    QList<Call> calls;
    int replyDelay = 0;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        const uint id = replacesId != 0 ? replacesId : ++lastId;
        calls.append({appName, replacesId, icon, summary, body, actions, hints, expireTimeout, id});
        if (replyDelay > 0) {
            setDelayedReply(true);
            const QDBusMessage answer = message().createReply(QVariant::fromValue(id));
            QDBusConnection bus = connection();
            QTimer::singleShot(replyDelay, this, [bus, answer]() mutable { bus.send(answer); });
        }
        return id;
    }

private:
    uint lastId = 40;
};
