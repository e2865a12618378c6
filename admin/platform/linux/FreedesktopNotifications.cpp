#include "platform/linux/FreedesktopNotifications.h"

#include "platform/linux/LinuxTexts.h"

#include "edition/AdminEdition.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus(std::move(bus))
{
    // Ids belong to the service that gave them: a service that starts anew
    // may give the same id to somebody else's notification, which ours must
    // then not replace.
    auto* watcher = new QDBusServiceWatcher(QStringLiteral("org.freedesktop.Notifications"), this->bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        for (Entry& entry : entries)
            entry.shownId = 0;
    });
}

void FreedesktopNotifications::post(const QString& identifier, const QString& title, const QString& body)
{
    if (!bus.isConnected())
        return;
    Entry& entry = entries[identifier];
    // Until the service has answered the previous call its id is unknown,
    // and a second call now would show a second notification beside the
    // first. Keep only the newest and send it once the answer is in.
    if (entry.inFlight) {
        entry.waiting = Content{title, body};
        return;
    }
    send(identifier, {title, body});
}

void FreedesktopNotifications::send(const QString& identifier, const Content& content)
{
    Entry& entry = entries[identifier];
    entry.inFlight = true;

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The sound theme's name for a new message: the desktop's default sound
    // for a notification that asks for attention.
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
    call << LinuxTexts::table().programName << entry.shownId << QString() << content.title << content.body << QStringList()
         << hints << int(-1);

    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        Entry& done = entries[identifier];
        done.inFlight = false;
        // No service, a refusal or a broken answer: nothing was shown, and
        // the id of the last one that was stays in use.
        if (!reply.isError())
            done.shownId = reply.value();
        if (done.waiting) {
            const Content next = *done.waiting;
            done.waiting.reset();
            send(identifier, next);
        }
    });
}
