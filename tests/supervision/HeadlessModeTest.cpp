#include "HeadlessAdmin.h"
#include "NotifySocket.h"
#include "app/HeadlessMode.h"
#include "platform/fake/FakeAlerts.h"
#include "platform/fake/FakeFileViewer.h"
#include "platform/fake/FakeNotifications.h"
#include "status/ServerStatus.h"
#include "status/SupervisorStatus.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QHostInfo>
#include <QLocalSocket>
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

// The server's answer to a status request, as the supervisor's polls ask it.
QByteArray statusAnswer(quint16 port)
{
    QTcpSocket http;
    http.connectToHost(QHostAddress::LocalHost, port);
    if (!http.waitForConnected(5000))
        return {};
    http.write("GET /pannello/api/stato HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (http.state() == QAbstractSocket::ConnectedState && http.waitForReadyRead(10000))
        answer += http.readAll();
    return answer + http.readAll();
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

    // Started by systemd (Type=notify): the manager hears each status line,
    // READY=1 once the server has answered its first status request (and
    // not before), and STOPPING=1 when the stop begins; the stop is the
    // clean one, with status 0. A paused server is ready at once.
    void tellsTheServiceManager_data()
    {
        QTest::addColumn<bool>("abstractName");
        QTest::addColumn<bool>("paused");
        QTest::newRow("socket file") << false << false;
        QTest::newRow("abstract name") << true << false;
        QTest::newRow("paused") << false << true;
    }
    void tellsTheServiceManager()
    {
        QFETCH(bool, abstractName);
        QFETCH(bool, paused);
        HeadlessAdmin admin(paused ? "inPausa=true\n" : QByteArray(), {}, true, false);
        const QByteArray name = abstractName ? "@tivoro-notify-" + QFile::encodeName(admin.tmp.path()).toHex().right(24)
                                             : QFile::encodeName(admin.tmp.path() + "/notify");
        NotifySocket manager(name);
        QVERIFY(manager.bound);
        admin.environment.insert("NOTIFY_SOCKET", QString::fromUtf8(name));
        admin.process.setProcessEnvironment(admin.environment);
        admin.start();

        QVERIFY2(manager.waitFor("READY=1"), qPrintable(manager.all() + '\n' + admin.output()));
        const qsizetype ready = manager.indexOf("READY=1");
        if (paused) {
            QCOMPARE(manager.indexOf("STATUS=Server in pausa"), ready - 1);
            QVERIFY(!admin.output().contains("avvio del server"));
        } else {
            // By now the server answers what the supervisor asked it.
            const QByteArray answer = statusAnswer(admin.port);
            QVERIFY2(answer.startsWith("HTTP/1.0 200") || answer.startsWith("HTTP/1.1 200"), answer.constData());
            const qsizetype starting = manager.indexOf("STATUS=Server in avvio");
            const qsizetype started = manager.indexOf("STATUS=Server avviato");
            QVERIFY2(starting >= 0 && starting < started && started < ready, qPrintable(manager.all()));
            const QString launched = admin.waitFor("avvio del server da ");
            QVERIFY2(!launched.isEmpty(), qPrintable(admin.output()));
            admin.launchedPid(launched);
        }
        QCOMPARE(manager.indexOf("STOPPING=1"), qsizetype(-1));

        ::kill(pid_t(admin.process.processId()), SIGTERM);
        QVERIFY2(manager.waitFor("STOPPING=1"), qPrintable(manager.all()));
        QVERIFY(admin.process.waitForFinished(15000));
        QVERIFY2(admin.process.exitStatus() == QProcess::NormalExit,
                 qPrintable(QStringLiteral("signal %1: %2")
                                .arg(admin.process.exitCode())
                                .arg(QString::fromUtf8(admin.process.readAllStandardError()))));
        QCOMPARE(admin.process.exitCode(), 0);
        manager.drain(100);
        QCOMPARE(manager.count("READY=1"), 1);
        if (!paused)
            QVERIFY(::kill(pid_t(admin.serverPid), 0) != 0);
    }

    // A supervisor that gives up on its server is as far up as it gets: it
    // says so to the manager and is ready, rather than leaving the start to
    // time out.
    void readyWithTheProblemWhenTheServerCannotStart()
    {
        HeadlessAdmin admin({}, {}, true, false);
        const QString name = admin.tmp.path() + "/notify";
        NotifySocket manager(QFile::encodeName(name));
        QVERIFY(manager.bound);
        // Something else holds the server's port.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, admin.port));
        admin.environment.insert("NOTIFY_SOCKET", name);
        admin.process.setProcessEnvironment(admin.environment);
        admin.start();
        QVERIFY2(manager.waitFor("READY=1", 60000), qPrintable(manager.all() + '\n' + admin.output()));
        QVERIFY2(manager.indexOf(QStringLiteral("STATUS=La porta %1 è usata").arg(admin.port).toUtf8()) >= 0,
                 qPrintable(manager.all()));
        ::kill(pid_t(admin.process.processId()), SIGTERM);
        QVERIFY(admin.process.waitForFinished(15000));
        QCOMPARE(admin.process.exitCode(), 0);
    }

    // Standard output is the journal when JOURNAL_STREAM names its very
    // stream: each line then starts with its priority (and carries no time,
    // which the journal keeps). Any other stream gets the timed lines.
    void journalPriorities_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<bool>("journal");
        QTest::newRow("the same stream") << "same" << true;
        QTest::newRow("another stream") << "other" << false;
        QTest::newRow("unreadable value") << "garbled" << false;
    }
    void journalPriorities()
    {
        QFETCH(QString, stream);
        QFETCH(bool, journal);
        HeadlessAdmin admin({}, {}, true, false);
        const QString out = admin.tmp.path() + "/stdout";
        writeFile(out, {});
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(out).constData(), &st), 0);
        const QByteArray device = QByteArray::number(qulonglong(st.st_dev));
        QByteArray value = device + ':' + QByteArray::number(qulonglong(st.st_ino));
        if (stream == "other")
            value = device + ':' + QByteArray::number(qulonglong(st.st_ino) + 1);
        else if (stream == "garbled")
            value = device + QByteArray::number(qulonglong(st.st_ino));
        admin.environment.insert("JOURNAL_STREAM", QString::fromLatin1(value));
        admin.process.setProcessEnvironment(admin.environment);
        admin.process.setStandardOutputFile(out);
        admin.start();

        static const QRegularExpression launchedLine(QStringLiteral("avvio del server da .*\\(processo (\\d+)\\)"));
        QRegularExpressionMatch launched;
        QTRY_VERIFY_WITH_TIMEOUT((launched = launchedLine.match(QString::fromUtf8(readFile(out)))).hasMatch(), 20000);
        admin.serverPid = launched.captured(1).toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(readFile(out).contains("Server avviato"), 20000);
        // An end that nobody asked for is a warning.
        ::kill(pid_t(admin.serverPid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(out).contains("riavvio del server fra"), 20000);
        ::kill(pid_t(admin.process.processId()), SIGTERM);
        QVERIFY(admin.process.waitForFinished(20000));
        QCOMPARE(admin.process.exitCode(), 0);

        const QStringList lines = QString::fromUtf8(readFile(out)).split(u'\n', Qt::SkipEmptyParts);
        static const QRegularExpression timed(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
        static const QRegularExpression prioritised(QStringLiteral("^<[0-7]>\\S"));
        for (const QString& line : lines)
            QVERIFY2((journal ? prioritised : timed).match(line).hasMatch(), qPrintable(line));
        if (!journal)
            return;
        const auto has = [&lines](const QString& start) {
            return std::any_of(lines.begin(), lines.end(), [&start](const QString& l) { return l.startsWith(start); });
        };
        QVERIFY(has("<6>avvio del server da "));
        QVERIFY(has("<6>Server avviato"));
        QVERIFY(has(QStringLiteral("<4>il server è terminato con stato %1 ").arg(SIGKILL)));
        QVERIFY(has("<5>riavvio del server fra 5 s"));
        QVERIFY(has("<6>server fermato"));
    }

    // The supervisor's side of a joining tray, spoken by hand: the status
    // comes at once and after each change, a command is carried out, a word
    // that is no command changes nothing, and a request that is not a join
    // or a line that never ends closes the connection.
    void talksToAJoiningTray()
    {
        HeadlessAdmin admin;
        const QString first = admin.waitFor("avvio del server da ");
        QVERIFY2(!first.isEmpty(), qPrintable(admin.output()));
        const qint64 pid = admin.launchedPid(first);
        QVERIFY(!admin.waitFor("Server avviato").isEmpty());
        const QDir locks(admin.home + "/.local/state/Tivoro/esecuzione");
        const QStringList notes = locks.entryList({"*.indirizzo"}, QDir::Files);
        QCOMPARE(notes.size(), 1);
        const QString socketPath = QString::fromUtf8(readFile(locks.filePath(notes[0]))).trimmed();
        QVERIFY2(!socketPath.isEmpty(), qPrintable(notes[0]));

        const auto connectTo = [&socketPath](QLocalSocket& socket, const QByteArray& request) {
            socket.connectToServer(socketPath);
            if (!socket.waitForConnected(5000))
                return false;
            socket.write(request);
            return socket.flush() || socket.bytesToWrite() == 0;
        };
        const auto nextStatus = [](QLocalSocket& socket) -> std::optional<SupervisorStatus> {
            QDeadlineTimer deadline(20000);
            while (!deadline.hasExpired()) {
                if (socket.canReadLine())
                    return SupervisorStatus::fromLine(socket.readLine());
                socket.waitForReadyRead(100);
            }
            return std::nullopt;
        };

        // Neither a join nor a reopen: closed at once.
        QLocalSocket stranger;
        QVERIFY(connectTo(stranger, "dammi tutto\n"));
        QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QLocalSocket::UnconnectedState, 5000);

        QLocalSocket tray;
        QVERIFY(connectTo(tray, SupervisorCommand::join));
        std::optional<SupervisorStatus> status = nextStatus(tray);
        QVERIFY(status);
        QCOMPARE(status->phase, ServerStatus::Phase::running);
        QCOMPARE(status->pid, qint64(admin.process.processId()));

        tray.write("canta\n");
        tray.write(SupervisorCommand::restart);
        tray.flush();
        const QString restarted = admin.waitFor("avvio del server da ");
        QVERIFY2(!restarted.isEmpty(), qPrintable(admin.output()));
        const qint64 second = admin.launchedPid(restarted);
        QVERIFY(second != pid);
        QVERIFY(::kill(pid_t(pid), 0) != 0);
        // The change reaches the tray: starting, then running again.
        bool startingSeen = false;
        while ((status = nextStatus(tray)) && status->phase != ServerStatus::Phase::running)
            startingSeen = startingSeen || status->phase == ServerStatus::Phase::starting;
        QVERIFY(status);
        QVERIFY(startingSeen);
        QCOMPARE(tray.state(), QLocalSocket::ConnectedState);

        // A line without end is nobody's command.
        tray.write(QByteArray(200, 'x'));
        tray.flush();
        QTRY_COMPARE_WITH_TIMEOUT(tray.state(), QLocalSocket::UnconnectedState, 5000);

        // The stop asked by a tray ends the supervisor as SIGTERM does.
        QLocalSocket another;
        QVERIFY(connectTo(another, SupervisorCommand::join));
        QVERIFY(nextStatus(another));
        another.write(SupervisorCommand::quit);
        another.flush();
        QVERIFY(admin.process.waitForFinished(20000));
        QCOMPARE(admin.process.exitCode(), 0);
        QVERIFY(::kill(pid_t(second), 0) != 0);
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
        ServerStatus model(server, PanelClient::forPort(freePort()), services, t);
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
