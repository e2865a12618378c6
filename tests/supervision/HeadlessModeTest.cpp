#include "HeadlessAdmin.h"
#include "app/HeadlessMode.h"
#include "platform/fake/FakeAlerts.h"
#include "platform/fake/FakeFileViewer.h"
#include "platform/fake/FakeNotifications.h"
#include "status/MacServer.h"

#include <QBuffer>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/stat.h>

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

    // Paused, the server is not started, and still the support folder and
    // the log that an earlier build left readable by others are made
    // private.
    void pausedStartMakesTheFilesPrivate()
    {
        HeadlessAdmin admin("inPausa=true\n", {}, false);
        QVERIFY(QDir().mkpath(admin.support + "/dati"));
        writeFile(admin.support + "/Tivoro.log", "riga\n");
        QCOMPARE(::chmod(QFile::encodeName(admin.support).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(admin.support + "/dati").constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(admin.support + "/Tivoro.log").constData(), 0644), 0);
        admin.start();
        QVERIFY(!admin.waitFor("in pausa").isEmpty());
        const auto mode = [](const QString& path) {
            struct stat st {};
            ::stat(QFile::encodeName(path).constData(), &st);
            return st.st_mode & 0777;
        };
        QCOMPARE(mode(admin.support), mode_t(0700));
        QCOMPARE(mode(admin.support + "/dati"), mode_t(0700));
        QCOMPARE(mode(admin.support + "/Tivoro.log"), mode_t(0600));
        ::kill(pid_t(admin.process.processId()), SIGTERM);
        QVERIFY(admin.process.waitForFinished(10000));
    }

    // A pipe in the log's place: the program neither hangs nor ignores
    // SIGTERM; it says what is wrong and runs the server all the same.
    void logThatIsNotAFile()
    {
        HeadlessAdmin admin({}, {}, false);
        QVERIFY(QDir().mkpath(admin.support));
        const QString log = admin.support + "/Tivoro.log";
        QCOMPARE(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
        admin.start();
        const QString said = admin.waitFor("non è un file normale");
        QVERIFY2(!said.isEmpty(), qPrintable(admin.output()));
        QVERIFY(said.contains(log));
        const QString launched = admin.waitFor("avvio del server da ");
        QVERIFY2(!launched.isEmpty(), qPrintable(admin.output()));
        admin.launchedPid(launched);
        ::kill(pid_t(admin.process.processId()), SIGTERM);
        const bool ended = admin.process.waitForFinished(15000);
        if (!ended) {
            // Let a program that waits on the pipe go.
            const int reader = ::open(QFile::encodeName(log).constData(), O_RDONLY | O_NONBLOCK);
            admin.process.waitForFinished(5000);
            if (reader >= 0)
                ::close(reader);
        }
        QVERIFY2(ended, "SIGTERM did not end the program");
        QCOMPARE(admin.process.exitCode(), 0);
        QVERIFY(::kill(pid_t(admin.serverPid), 0) != 0);
    }

    // The supervisor gives the server an environment of its own; the demo
    // server's settings reach it through its settings file in the data
    // folder.
    void demoSettingsReachTheServer()
    {
        HeadlessAdmin admin({}, {}, false);
        writeFile(admin.support + "/dati/impostazioni-demo.ini", "[demo]\nritardo_avvio = 0.2\ndurata_lavoro = 7\n");
        admin.start();
        const QString launched = admin.waitFor("avvio del server da ");
        QVERIFY2(!launched.isEmpty(), qPrintable(admin.output()));
        admin.launchedPid(launched);
        QTRY_VERIFY_WITH_TIMEOUT(StrayServers::portBusy(admin.port), 15000);
        QTcpSocket http;
        http.connectToHost(QHostAddress::LocalHost, admin.port);
        QVERIFY(http.waitForConnected(5000));
        http.write("GET /admin HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(admin.port) +
                   "\r\nConnection: close\r\n\r\n");
        QByteArray page;
        while (http.state() == QAbstractSocket::ConnectedState && http.waitForReadyRead(10000))
            page += http.readAll();
        page += http.readAll();
        QVERIFY2(page.contains("ciascuno dura 7 secondi"), page.constData());
        QVERIFY(readFile(admin.support + "/Tivoro.log").contains(" attendo 0.2 s prima di ascoltare (ritardo_avvio)\n"));
        ::kill(pid_t(admin.process.processId()), SIGTERM);
        QVERIFY(admin.process.waitForFinished(15000));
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
