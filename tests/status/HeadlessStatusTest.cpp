/*
 * Runs the whole program without a window and follows it from start to stop. A private bus carries
 * a fake notification service, which is registered before the program starts so that it is there
 * for the first notification. The test then waits for the expected lines on the program's output,
 * posts a join request to the demo server over HTTP, and expects both a new line and one
 * notification. At the end it stops the program and checks that the server's port is free again.
 */
#include "FakeNotificationService.h"
#include "PrivateBus.h"
#include "HeadlessAdmin.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

// TivoroAdmin --headless with the demo server it ships, as a person runs
// it: the menu's words on standard output, and the notification when
// somebody asks to join on the demo's page.
class HeadlessStatusTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheDemoServersStateAndItsRequests()
    {
        PrivateBus bus;
        FakeNotificationService service;
        QVERIFY(service.registerOn(bus.connect()));

        HeadlessAdmin admin({}, bus.address);
        QVERIFY(admin.process.waitForStarted());
        const quint16 port = admin.port;

        const QString launched = admin.waitFor("avvio del server da ");
        QVERIFY2(launched.contains(admin.app + "/resources/server"), qPrintable(admin.output()));
        const QString running = admin.waitFor("Server avviato");
        QVERIFY2(!running.isEmpty(), qPrintable(admin.output()));
        QVERIFY(!admin.waitFor("Separazione: nessun brano").isEmpty());
        QVERIFY(!admin.waitFor("Utenti collegati: 0").isEmpty());

        // Somebody asks to join on the demo's page.
        QNetworkAccessManager http;
        QNetworkRequest join(QUrl(QStringLiteral("http://127.0.0.1:%1/richiesta").arg(port)));
        join.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply* reply = http.post(join, "nome=Anna");
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();

        const QString requests = admin.waitFor("1 richiesta di accesso…");
        QVERIFY2(!requests.isEmpty(), qPrintable(admin.output()));
        // The notification travels over the bus and not with the output, so it may arrive later
        // than the line above and is waited for separately.
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(service.calls[0].summary, QStringLiteral("Tivoro: richiesta di accesso"));
        QCOMPARE(service.calls[0].body,
                 QStringLiteral("Una persona chiede di entrare nel server. Aprila nel pannello › Utenti."));

        ::kill(pid_t(admin.process.processId()), SIGTERM);
        QVERIFY(admin.process.waitForFinished(15000));
        QCOMPARE(admin.process.exitCode(), 0);
        // The port is looked at only after the program has exited, so a server that outlived it
        // would be noticed here.
        QVERIFY(!StrayServers::portBusy(port));
    }
};

QTEST_GUILESS_MAIN(HeadlessStatusTest)
#include "HeadlessStatusTest.moc"
