#include "FakeNotificationService.h"
#include "PrivateBus.h"

#include "platform/linux/FreedesktopNotifications.h"

#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

class FreedesktopNotificationsTest : public QObject {
    Q_OBJECT

private slots:
    void postsWithTheDefaultSoundAndReplacesTheLastOne()
    {
        PrivateBus bus;
        FakeNotificationService service;
        QVERIFY(service.registerOn(bus.connect()));
        FreedesktopNotifications notifications(bus.connect());

        notifications.post("a", "Titolo", "Corpo");
        QTRY_COMPARE(service.calls.size(), 1);
        const FakeNotificationService::Call first = service.calls[0];
        QCOMPARE(first.appName, QStringLiteral("Tivoro Admin"));
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.summary, QStringLiteral("Titolo"));
        QCOMPARE(first.body, QStringLiteral("Corpo"));
        QCOMPARE(first.actions, QStringList());
        QCOMPARE(first.hints.value("sound-name").toString(), QStringLiteral("message-new-instant"));
        QCOMPARE(first.expireTimeout, -1);

        // Another identifier is a notification of its own.
        notifications.post("b", "Altro", "x");
        QTRY_COMPARE(service.calls.size(), 2);
        QCOMPARE(service.calls[1].replacesId, 0u);

        notifications.post("a", "Titolo", "Di nuovo");
        QTRY_COMPARE(service.calls.size(), 3);
        QCOMPARE(service.calls[2].replacesId, first.answeredId);
        QCOMPARE(service.calls[2].body, QStringLiteral("Di nuovo"));
    }

    // A service that starts anew knows nothing of the old ids.
    void forgetsIdsOfAServiceThatWentAway()
    {
        PrivateBus bus;
        const QDBusConnection client = bus.connect();
        FreedesktopNotifications notifications(client);
        // On the client's own connection: once this has heard of the owner
        // changes, so has the client, whose watcher got the same messages.
        QDBusServiceWatcher owners(QStringLiteral("org.freedesktop.Notifications"), client,
                                   QDBusServiceWatcher::WatchForOwnerChange);
        QSignalSpy ownerChanges(&owners, &QDBusServiceWatcher::serviceOwnerChanged);
        {
            FakeNotificationService first;
            QDBusConnection owner = bus.connect();
            QVERIFY(first.registerOn(owner));
            notifications.post("a", "T", "1");
            QTRY_COMPARE(first.calls.size(), 1);
            notifications.post("a", "T", "2");
            QTRY_COMPARE(first.calls.size(), 2);
            QCOMPARE(first.calls[1].replacesId, first.calls[0].answeredId);
            owner.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        }
        FakeNotificationService second;
        QVERIFY(second.registerOn(bus.connect()));
        // The owner changes reach the client as bus signals: wait for the
        // one that says the first service has gone.
        const auto goneSeen = [&] {
            for (const QList<QVariant>& change : ownerChanges)
                if (change.value(2).toString().isEmpty())
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(goneSeen(), 20000);
        notifications.post("a", "T", "3");
        QTRY_COMPARE(second.calls.size(), 1);
        QCOMPARE(second.calls[0].replacesId, 0u);
    }

    // The call is under way when post() returns: a service on the same
    // thread gets it only once the event loop runs, which a blocking call
    // would never let happen. Posts made while the service has not yet
    // answered end up as one that replaces the first, the newest content.
    void neverWaitsForTheServiceAndKeepsOnlyTheNewest()
    {
        PrivateBus bus;
        FakeNotificationService service;
        service.replyDelay = 300;
        QVERIFY(service.registerOn(bus.connect()));
        FreedesktopNotifications notifications(bus.connect());

        QElapsedTimer clock;
        clock.start();
        notifications.post("a", "T", "1");
        notifications.post("a", "T", "2");
        notifications.post("a", "T", "3");
        QVERIFY(service.calls.isEmpty());
        QTRY_COMPARE(service.calls.size(), 2);
        QCOMPARE(service.calls[0].body, QStringLiteral("1"));
        QCOMPARE(service.calls[1].body, QStringLiteral("3"));
        QCOMPARE(service.calls[1].replacesId, service.calls[0].answeredId);
        QTest::qWait(400);
        QCOMPARE(service.calls.size(), 2);
    }

    // Nobody to show it: nothing happens, at once, and a service that
    // appears later gets the next one.
    void withoutAServiceNothingIsShown()
    {
        PrivateBus bus;
        FreedesktopNotifications notifications(bus.connect());
        notifications.post("a", "T", "lost");
        QTest::qWait(100);

        FakeNotificationService service;
        QVERIFY(service.registerOn(bus.connect()));
        notifications.post("a", "T", "shown");
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(service.calls[0].body, QStringLiteral("shown"));
        QCOMPARE(service.calls[0].replacesId, 0u);
    }
};

QTEST_GUILESS_MAIN(FreedesktopNotificationsTest)
#include "FreedesktopNotificationsTest.moc"
