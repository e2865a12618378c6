#include "HeadlessAdmin.h"
#include "app/HeadlessMode.h"
#include "platform/fake/FakeAlerts.h"
#include "platform/fake/FakeFileViewer.h"
#include "platform/fake/FakeNotifications.h"
#include "status/MacServer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QHostInfo>
#include <QScopeGuard>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {
mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// Every file and folder under the folder, relative to it.
QStringList everythingUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next().mid(folder.size() + 1);
    return found;
}
} // namespace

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

    // A later launch of the same installation by the same user finds the
    // first whatever its environment says: with or without a login session
    // (the desktop, or cron, su, ssh), the session's folder made between the
    // two, another state folder or temp folder. The lock is always the same
    // file under the home, private; the socket goes where it can live (a
    // home too deep for a socket address puts it into the session's runtime
    // folder, or, without one, into a private folder of its own), and the
    // later launch finds it through the note beside the lock.
    void oneSupervisorWhateverTheEnvironment_data()
    {
        QTest::addColumn<QString>("firstSession");  // "session", "none", or "not yet": made before the second
        QTest::addColumn<QString>("secondSession"); // "session" or "none"
        QTest::addColumn<bool>("otherPlaces");      // the second has its own XDG_STATE_HOME and TMPDIR
        QTest::addColumn<bool>("deepHome");         // no socket fits beside the lock
        QTest::newRow("desktop, then cron") << "session" << "none" << false << false;
        QTest::newRow("cron, then desktop") << "none" << "session" << false << false;
        QTest::newRow("before login, then after") << "not yet" << "session" << false << false;
        QTest::newRow("both in the session") << "session" << "session" << false << false;
        QTest::newRow("neither in a session") << "none" << "none" << false << false;
        QTest::newRow("other state and temp folders") << "none" << "none" << true << false;
        QTest::newRow("deep home, desktop, then cron") << "session" << "none" << false << true;
        QTest::newRow("deep home, cron, then desktop") << "none" << "session" << true << true;
    }
    void oneSupervisorWhateverTheEnvironment()
    {
        QFETCH(QString, firstSession);
        QFETCH(QString, secondSession);
        QFETCH(bool, otherPlaces);
        QFETCH(bool, deepHome);
        HeadlessAdmin admin({}, {}, true, false);
        if (deepHome) {
            admin.home = admin.tmp.path() + "/home/" + QString(60, u'h') + "/" + QString(40, u'h');
            QVERIFY(QDir().mkpath(admin.home));
            admin.environment.insert("HOME", admin.home);
        }
        const QString lockFolder = admin.home + "/.local/state/Tivoro/esecuzione";
        if (firstSession == "none")
            admin.environment.remove("XDG_RUNTIME_DIR");
        if (firstSession == "not yet")
            QVERIFY(QDir(admin.runtime).removeRecursively());
        admin.start();
        const QString first = admin.waitFor("avvio del server da ");
        QVERIFY2(!first.isEmpty(), qPrintable(admin.output()));
        const qint64 pid = admin.launchedPid(first);

        QProcessEnvironment second = admin.environment;
        if (firstSession == "not yet") {
            QVERIFY(QDir().mkpath(admin.runtime));
            QFile::setPermissions(admin.runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        if (secondSession == "session")
            second.insert("XDG_RUNTIME_DIR", admin.runtime);
        else
            second.remove("XDG_RUNTIME_DIR");
        if (otherPlaces) {
            for (const char* name : {"XDG_STATE_HOME", "TMPDIR"}) {
                const QString folder = admin.tmp.path() + "/altro-" + QString::fromLatin1(name);
                QVERIFY(QDir().mkpath(folder));
                second.insert(name, folder);
            }
        }
        QProcess later;
        later.setProcessEnvironment(second);
        later.start(admin.app + "/TivoroAdmin", {"--headless"});
        // A second supervisor, should there be one, stops its own server.
        const auto end = qScopeGuard([&later] {
            if (later.state() == QProcess::NotRunning)
                return;
            later.terminate();
            if (!later.waitForFinished(20000))
                later.kill();
        });
        QVERIFY(later.waitForFinished(60000));
        const QString said = QString::fromUtf8(later.readAllStandardOutput());
        QVERIFY2(said.contains("TivoroAdmin è già in esecuzione senza interfaccia"), qPrintable(said));
        QCOMPARE(later.exitCode(), 1);
        // The first one's server was never stopped nor joined by another.
        QCOMPARE(admin.waitFor("avvio del server da ", 1000), QString());
        QVERIFY(::kill(pid_t(pid), 0) == 0);
        QCOMPARE(readFile(admin.support + "/Tivoro.log").count("] avvio del server da "), 1);
        // The note beside the lock names the socket, where it could live.
        const QStringList notes = QDir(lockFolder).entryList({"*.indirizzo"}, QDir::Files);
        QCOMPARE(notes.size(), 1);
        const QString socket = QString::fromUtf8(readFile(lockFolder + '/' + notes[0])).trimmed();
        const QString socketFolder = !deepHome                 ? lockFolder
                                     : firstSession == "session" ? admin.runtime
                                                                 : admin.environment.value("TMPDIR");
        QVERIFY2(socket.startsWith(socketFolder + '/'), qPrintable(socket));
        QVERIFY(QFileInfo(socket).exists());
        // One lock, private, under the home.
        const QStringList locks = QDir(lockFolder).entryList({"*.lock"}, QDir::Files);
        QCOMPARE(locks.size(), 1);
        QCOMPARE(modeOf(lockFolder + '/' + locks[0]), mode_t(0600));
        QCOMPARE(modeOf(lockFolder), mode_t(0700));
        QCOMPARE(QDir(admin.runtime).entryList({"*.lock"}, QDir::Files), QStringList());

        // At the end the lock, its note and the socket go, and the folders
        // made for them; the session's own folder stays.
        admin.process.terminate();
        QVERIFY(admin.process.waitForFinished(60000));
        QCOMPARE(admin.process.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(lockFolder));
        QCOMPARE(QDir(admin.runtime).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(admin.environment.value("TMPDIR")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        // The log is in the test's folder, so Tivoro's state folder was left
        // empty and went too.
        QVERIFY(!QFileInfo::exists(admin.home + "/.local/state/Tivoro"));
    }

    // A lock that cannot be made (a file where its folder goes): the program
    // says so at once and starts nothing, rather than waiting for an answer
    // and then claiming that another one runs.
    void lockThatCannotBeMade()
    {
        HeadlessAdmin admin({}, {}, true, false);
        writeFile(admin.home + "/.local/state/Tivoro", "non una cartella\n");
        admin.start();
        QVERIFY(admin.process.waitForFinished(60000));
        const QString said = QString::fromUtf8(admin.process.readAllStandardError());
        QCOMPARE(admin.process.exitCode(), 1);
        QVERIFY2(said.contains("non riesco a creare il file di blocco " + admin.home +
                               "/.local/state/Tivoro/esecuzione/TivoroAdmin-"),
                 qPrintable(said));
        QVERIFY(!QString::fromUtf8(admin.process.readAllStandardOutput()).contains("già in esecuzione"));
        QVERIFY(!QFileInfo::exists(admin.support + "/Tivoro.log"));
    }

    // Another local user who makes the lock of the shared temp folder first
    // (its name could be guessed) holds up nobody: the lock is not there.
    void aLockInTheSharedTempFolderDoesNotMatter()
    {
        QProcess holder;
        holder.start("sleep", {"600"});
        QVERIFY(holder.waitForStarted());
        const auto end = qScopeGuard([&holder] {
            holder.kill();
            holder.waitForFinished();
        });
        HeadlessAdmin admin;
        // As a live process would hold it, under the name a shared temp
        // folder once had.
        const QByteArray folder = QFileInfo(admin.app).canonicalFilePath().toUtf8();
        const QString name = QStringLiteral("TivoroAdmin-%1-%2.lock")
                                 .arg(::getuid())
                                 .arg(QString::fromLatin1(
                                     QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16)));
        const QString shared = admin.environment.value("TMPDIR");
        writeFile(shared + '/' + name, QByteArray::number(holder.processId()) + "\nsleep\n" +
                                           QHostInfo::localHostName().toUtf8() + "\n");
        if (::geteuid() == 0)
            QVERIFY(::chown(QFile::encodeName(shared + '/' + name).constData(), 65534, 65534) == 0);
        admin.process.kill();
        admin.process.waitForFinished();
        admin.process.start(admin.app + "/TivoroAdmin", {"--headless"});

        const QString first = admin.waitFor("avvio del server da ");
        QVERIFY2(!first.isEmpty(), qPrintable(admin.output()));
        admin.launchedPid(first);
        QVERIFY(!admin.output().contains("già in esecuzione"));
    }

    // SIGTERM or SIGINT while a program holds the port and never answers:
    // acted on at once, not when the wait for the port ends; no launch after
    // the stop, nothing said after its last line, and exit 0, every time,
    // also with a poll of the status still under way at the end.
    void signalWhileThePortIsHeld_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signalWhileThePortIsHeld()
    {
        QFETCH(int, signal);
        for (int run = 0; run < 10; ++run) {
            QTcpServer holder;
            QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
            // What it accepts stays open, unanswered, as its children.
            bool polled = false;
            connect(&holder, &QTcpServer::newConnection, this, [&] {
                while (QTcpSocket* peer = holder.nextPendingConnection()) {
                    connect(peer, &QTcpSocket::readyRead, this, [&polled, peer] {
                        polled = polled || peer->peek(64).startsWith("GET /pannello/api/stato");
                    });
                }
            });
            HeadlessAdmin admin({}, {}, true, false);
            admin.usePort(holder.serverPort());
            admin.start();
            QVERIFY2(!admin.waitFor("registro del server: ").isEmpty(), qPrintable(admin.output()));
            QTRY_VERIFY_WITH_TIMEOUT(polled, 30000);
            QCOMPARE(::kill(pid_t(admin.process.processId()), signal), 0);

            QVERIFY2(admin.process.waitForFinished(30000), qPrintable(admin.output()));
            admin.seen << QString::fromUtf8(admin.process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            const QString said = admin.output();
            QCOMPARE(admin.process.exitStatus(), QProcess::NormalExit);
            QVERIFY2(admin.process.exitCode() == 0, qPrintable(said));
            QVERIFY2(said.contains("fermo il server"), qPrintable(said));
            QVERIFY2(admin.seen.constLast().endsWith(" server fermato"), qPrintable(said));
            // The wait was cut short: its end would have told that the port
            // is taken.
            QVERIFY2(!said.contains("è usata da un altro programma"), qPrintable(said));
            QVERIFY2(!said.contains("avvio del server"), qPrintable(said));
            QVERIFY(!readFile(admin.support + "/Tivoro.log").contains("avvio del server"));
        }
    }

    // With no test folder, a run in a fresh home puts everything into the
    // XDG places and nothing into ~/Library.
    void freshHomeUsesTheDesktopsPlaces()
    {
        HeadlessAdmin admin({}, {}, false);
        const QString first = admin.waitFor("avvio del server da ");
        QVERIFY2(!first.isEmpty(), qPrintable(admin.output()));
        admin.launchedPid(first);
        QTRY_VERIFY_WITH_TIMEOUT(StrayServers::portBusy(admin.port), 15000);
        ::kill(pid_t(admin.process.processId()), SIGTERM);
        QVERIFY(admin.process.waitForFinished(15000));
        QCOMPARE(admin.process.exitCode(), 0);

        QVERIFY(QFileInfo(admin.home + "/.local/share/Tivoro/dati").isDir());
        QVERIFY(QFileInfo(admin.home + "/.cache/Tivoro").isDir());
        QVERIFY(readFile(admin.home + "/.local/state/Tivoro/Tivoro.log").contains("] avvio del server da "));
        QVERIFY2(!QFileInfo::exists(admin.home + "/Library"), qPrintable(everythingUnder(admin.home).join('\n')));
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
        HeadlessAdmin admin("inPausa=true\n", {}, true, false);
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
        HeadlessAdmin admin({}, {}, true, false);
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
        HeadlessAdmin admin({}, {}, true, false);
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
