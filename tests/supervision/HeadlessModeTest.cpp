#include "HeadlessAdmin.h"
#include "app/HeadlessMode.h"
#include "platform/fake/FakeAlerts.h"
#include "platform/fake/FakeFileViewer.h"
#include "platform/fake/FakeNotifications.h"
#include "status/MacServer.h"

#include <QBuffer>

using namespace std::chrono_literals;

// The real TivoroAdmin --headless with the demo server it ships.
class HeadlessModeTest : public QObject {
    Q_OBJECT

private slots:
    void keepsTheServerRunningAndStopsItOnSigterm()
    {
        HeadlessAdmin admin;
        const QString first = admin.waitFor("avvio del server da ");
        QVERIFY2(!first.isEmpty(), qPrintable(admin.output()));
        QVERIFY(first.contains(admin.app + "/resources/server"));
        const qint64 pid = admin.launchedPid(first);
        QTRY_VERIFY_WITH_TIMEOUT(StrayServers::portBusy(admin.port), 15000);

        // Killed from outside: noticed, restarted 5 s later.
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(!admin.waitFor(QStringLiteral("il server è terminato con stato %1").arg(SIGKILL)).isEmpty());
        QVERIFY(!admin.waitFor("riavvio del server fra 5 s").isEmpty());
        const QString second = admin.waitFor("avvio del server da ", 15000);
        QVERIFY2(!second.isEmpty(), qPrintable(admin.output()));
        const qint64 secondPid = admin.launchedPid(second);
        QVERIFY(secondPid != pid);
        QTRY_VERIFY_WITH_TIMEOUT(StrayServers::portBusy(admin.port), 15000);

        ::kill(pid_t(admin.process.processId()), SIGTERM);
        QVERIFY(admin.process.waitForFinished(15000));
        QCOMPARE(admin.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(admin.process.exitCode(), 0);
        QVERIFY(::kill(pid_t(secondPid), 0) != 0);
        QVERIFY(!StrayServers::portBusy(admin.port));
        // The log holds the server's own output and the launch notes.
        const QByteArray log = readFile(admin.support + "/Tivoro.log");
        QCOMPARE(log.count("] avvio del server da "), 2);
    }

    void pausedServerIsNotStarted()
    {
        HeadlessAdmin admin("inPausa=true\n");
        QVERIFY(!admin.waitFor("in pausa").isEmpty());
        QTest::qWait(500);
        ::kill(pid_t(admin.process.processId()), SIGINT);
        QVERIFY(admin.process.waitForFinished(10000));
        QCOMPARE(admin.process.exitCode(), 0);
        QVERIFY(!admin.output().contains("avvio del server"));
        QVERIFY(!StrayServers::portBusy(admin.port));
    }

    // The give-up sentence is printed when the supervisor sets it, not at
    // the next poll (which here would come only in an hour).
    void problemIsToldAtOnce()
    {
        Installation inst;
        inst.behave("exit 3");
        Timings t = fastTimings();
        t.pollInterval = 1h;
        t.followUpInterval = 1h;
        FakeNotifications notifications;
        FakeFileViewer viewer;
        FakeAlerts alerts;
        FakePlatformPaths paths(inst.home, inst.resources, inst.root + "/Tivoro");
        const PlatformServices services{&inst.defaults, &paths,   &inst.processes, &inst.loginItem,
                                        &inst.launchAgents, &notifications, &viewer, &alerts};
        EmbeddedServer server(inst.folders(), services, freePort(), t);
        MacServer model(server, PanelClient::forPort(freePort()), services, t);
        QBuffer lines;
        lines.open(QIODevice::WriteOnly);
        HeadlessMode mode(server, model);
        mode.writeTo(&lines);

        QVERIFY(mode.begin({}));
        const QByteArray giveUp = "Il server si è fermato più volte appena avviato: guarda il registro.";
        QTRY_VERIFY_WITH_TIMEOUT(lines.data().contains(giveUp), 20000);
        QCOMPARE(lines.data().count("il server è terminato con stato 3"), 5);
        // Once, also after a poll that brings the same sentence.
        QCoro::waitFor(model.refresh());
        QTest::qWait(50);
        QCOMPARE(lines.data().count(giveUp), 1);
    }
};

QTEST_GUILESS_MAIN(HeadlessModeTest)
#include "HeadlessModeTest.moc"
