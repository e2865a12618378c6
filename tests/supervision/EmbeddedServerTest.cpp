#include "SupervisorFixture.h"

#include "log/ServerLog.h"
#include "supervision/SupervisorLog.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {
QStringList procList(qint64 pid, const char* what)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringList items;
    for (const QByteArray& item : bytes.split('\0'))
        items << QString::fromLocal8Bit(item);
    return items;
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

const QString giveUp = QStringLiteral("Il server si è fermato più volte appena avviato: guarda il registro.");
} // namespace

class EmbeddedServerTest : public QObject {
    Q_OBJECT

private slots:
    // The command line, working folder and environment the server gets,
    // read back from the running process itself.
    void launchesWithExactlyItsCommandLineAndEnvironment()
    {
        Installation inst;
        const quint16 port = freePort();
        qputenv("LANG", "C.UTF-8");
        qputenv("PYTHONPATH", "/somewhere");
        qputenv("LC_ALL", "C");
        qputenv("LD_PRELOAD", "");
        qputenv("TIVORO_PORTA", "1");
        auto server = inst.server(port);
        server->start();
        qunsetenv("PYTHONPATH");
        qunsetenv("LC_ALL");
        qunsetenv("LD_PRELOAD");
        qunsetenv("TIVORO_PORTA");
        QVERIFY(server->childRunning());
        const qint64 pid = server->process()->processId();
        const ServerFolders f = inst.folders();
        QTRY_COMPARE(inst.launchCount(f), 1);

        QCOMPARE(procList(pid, "cmdline"),
                 (QStringList{inst.interpreter(), QStringLiteral("-s"), inst.appCode() + QStringLiteral("/server.py")}));
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(), inst.appCode());

        QMap<QString, QString> env;
        for (const QString& entry : procList(pid, "environ"))
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        QMap<QString, QString> expected{
            {"PATH", inst.resources + "/python/bin:" + inst.resources + "/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
            {"TIVORO_DATI", f.data},
            {"TIVORO_MODELLI", f.models},
            {"TIVORO_CODICE_AGGIORNABILE", f.updates},
            {"PYTHONNOUSERSITE", "1"},
            {"PYTHONPYCACHEPREFIX", f.cache + "/pyc"},
            {"PYTHONUNBUFFERED", "1"},
            {"TIVORO_APP", "1"},
            {"TIVORO_PORTA", QString::number(port)},
        };
        for (const char* name : {"HOME", "USER", "LOGNAME", "LANG", "TMPDIR", "SHELL"})
            if (qEnvironmentVariableIsSet(name))
                expected.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        QCOMPARE(env, expected);
        QCOMPARE(env.value("LANG"), QStringLiteral("C.UTF-8"));

        // The note of the launch, and the files it made.
        QVERIFY(readFile(f.logFile).contains("] avvio del server da " + inst.appCode().toUtf8() + "\n"));
        for (const QString& folder : {f.data, f.models, f.updates, f.cache, f.support})
            QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(f.logFile), mode_t(0600));
        QCoro::waitFor(server->stopAndWait());
    }

    void defaultPortIsNotPassedOn()
    {
        if (StrayServers::portBusy(8790))
            QSKIP("something listens on 127.0.0.1:8790 on this machine");
        Installation inst;
        auto server = inst.server(8790);
        server->start();
        QVERIFY2(server->childRunning(), qPrintable(server->problem()));
        QTRY_COMPARE(inst.launchCount(inst.folders()), 1);
        const QStringList env = procList(server->process()->processId(), "environ");
        QVERIFY(!env.filter(QRegularExpression(QStringLiteral("^TIVORO_PORTA="))).size());
        QVERIFY(!env.filter(QRegularExpression(QStringLiteral("^TIVORO_DATI="))).isEmpty());
        QCoro::waitFor(server->stopAndWait());
    }

    void runsTheDownloadedCodeItChose()
    {
        Installation inst;
        const ServerFolders f = inst.folders();
        const QString downloaded = f.updates + QStringLiteral("/2.0");
        writeFile(f.updates + QStringLiteral("/attuale"), "2.0\n");
        QDir().mkpath(downloaded);
        QFile::copy(inst.appCode() + QStringLiteral("/server.py"), downloaded + QStringLiteral("/server.py"));
        inst.behave("run", downloaded);
        auto server = inst.server(freePort());
        server->start();
        QVERIFY(server->childRunning());
        QTRY_COMPARE(inst.launchCount(f), 1);
        QTRY_COMPARE(inst.lastLaunch(f).value("cwd").toString(), downloaded);
        QVERIFY(readFile(f.logFile).contains("] avvio del server da " + downloaded.toUtf8() + "\n"));
        QCOMPARE(readFile(f.updates + QStringLiteral("/.avvii-falliti")), QByteArray("1"));
        QCoro::waitFor(server->stopAndWait());
    }

    void startTwiceLaunchesOnce()
    {
        Installation inst;
        auto server = inst.server(freePort());
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        server->start();
        server->start();
        QCOMPARE(launched.size(), 1);
        QCOMPARE(server->problem(), QString());
        QCoro::waitFor(server->stopAndWait());
    }

    // After a clean exit the server is back in 1 s (scaled); a long run
    // clears the count of quick exits.
    void restartsAfterCleanExitAndLongRun()
    {
        Installation inst;
        // A quick failure, then a run longer than the quick-exit limit
        // ending with status 0, then one that stays up.
        inst.behave("exit 3\nexit-after 2.7 0\nrun");
        Timings t = fastTimings();
        t.quickExitLimit = std::chrono::milliseconds(2500);
        auto server = inst.server(freePort(), true, t);
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        QSignalSpy exited(server.get(), &EmbeddedServer::exited);
        QSignalSpy scheduled(server.get(), &EmbeddedServer::restartScheduled);
        QList<qint64> quickExitsCounted;
        QElapsedTimer sinceScheduled;
        QList<qint64> restartedAfter;
        connect(server.get(), &EmbeddedServer::restartScheduled, server.get(), [&] {
            quickExitsCounted << server->quickExits();
            sinceScheduled.start();
        });
        connect(server.get(), &EmbeddedServer::launched, server.get(), [&] {
            if (sinceScheduled.isValid())
                restartedAfter << sinceScheduled.elapsed();
        });

        server->start();
        QTRY_COMPARE_WITH_TIMEOUT(launched.size(), 3, 30000);
        QCOMPARE(exited.size(), 2);
        QCOMPARE(exited[0][0].toInt(), 3);
        QCOMPARE(exited[1][0].toInt(), 0);
        QVERIFY(exited[1][1].toDouble() >= 2.5);
        // The quick failure counted, the long run cleared the count.
        QCOMPARE(quickExitsCounted, (QList<qint64>{1, 0}));
        QCOMPARE(server->quickExits(), 0);
        QCOMPARE(scheduled.size(), 2);
        QCOMPARE(scheduled[0][0].value<std::chrono::milliseconds>(), t.restartAfterFailure);
        QCOMPARE(scheduled[1][0].value<std::chrono::milliseconds>(), t.restartAfterCleanExit);
        QCOMPARE(restartedAfter.size(), 2);
        QVERIFY(restartedAfter[0] >= t.restartAfterFailure.count());
        QVERIFY(restartedAfter[1] >= t.restartAfterCleanExit.count());
        QCoro::waitFor(server->stopAndWait());
    }

    // Five quick exits in a row: four restarts 5 s (scaled) apart, then the
    // give-up. restart() clears the count; a plain start() does not.
    void givesUpAfterFifthQuickExit()
    {
        Installation inst;
        inst.behave("exit 1");
        auto server = inst.server(freePort());
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        QSignalSpy exited(server.get(), &EmbeddedServer::exited);
        QSignalSpy scheduled(server.get(), &EmbeddedServer::restartScheduled);
        QList<qint64> launchTimes;
        QElapsedTimer clock;
        clock.start();
        connect(server.get(), &EmbeddedServer::launched, this, [&] { launchTimes << clock.elapsed(); });

        server->start();
        QTRY_COMPARE_WITH_TIMEOUT(exited.size(), 5, 10000);
        QTRY_COMPARE(server->problem(), giveUp);
        QCOMPARE(launched.size(), 5);
        QCOMPARE(scheduled.size(), 4);
        for (const QList<QVariant>& s : scheduled)
            QCOMPARE(s[0].value<std::chrono::milliseconds>(), fastTimings().restartAfterFailure);
        for (int i = 1; i < launchTimes.size(); ++i)
            QVERIFY(launchTimes[i] - launchTimes[i - 1] >= 300);
        QCOMPARE(server->process(), nullptr);
        QTest::qWait(500);
        QCOMPARE(launched.size(), 5);

        // A plain start after the give-up launches, and the next quick exit
        // gives up at once.
        server->start();
        QCOMPARE(launched.size(), 6);
        QTRY_COMPARE(exited.size(), 6);
        QCOMPARE(scheduled.size(), 4);
        QCOMPARE(server->problem(), giveUp);

        inst.behave("run");
        server->restart();
        QTRY_COMPARE(launched.size(), 7);
        QCOMPARE(server->quickExits(), 0);
        QCOMPARE(server->problem(), QString());
        QCoro::waitFor(server->stopAndWait());
    }

    // restart() hands its work to a task and returns before any of it:
    // the caller is never held by the stop, the stray and port waits or the
    // launch.
    void restartReturnsAtOnce_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("nothing running") << false;
        QTest::newRow("running") << true;
    }
    void restartReturnsAtOnce()
    {
        QFETCH(bool, running);
        Installation inst;
        auto server = inst.server(freePort());
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        QSignalSpy exited(server.get(), &EmbeddedServer::exited);
        if (running) {
            server->start();
            QTRY_COMPARE(inst.readyCount(inst.folders()), 1);
        }
        QProcess* before = server->process();
        const int launchesBefore = int(launched.size());

        server->restart();
        QCOMPARE(launched.size(), launchesBefore);
        QCOMPARE(server->process(), before);
        QCOMPARE(server->stopping(), false);

        QTRY_COMPARE(launched.size(), launchesBefore + 1);
        QVERIFY(server->childRunning());
        QCOMPARE(exited.size(), running ? 1 : 0);
        QCoro::waitFor(server->stopAndWait());
    }

    // A restart leaves no turn of the event loop in which the supervisor
    // has no child: a poll then would take the restart for a stop and end
    // its follow-up. The wait between the checks of stopAndWait() is made
    // far longer than the test, so that only the end of the child can end
    // it.
    void restartLeavesNoMomentWithoutAChild()
    {
        Installation inst;
        Timings t = fastTimings();
        t.stopWaitInterval = std::chrono::minutes(10);
        auto server = inst.server(freePort(), true, t);
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        server->start();
        QTRY_COMPARE(inst.readyCount(inst.folders()), 1);

        QList<bool> childAfterEnd;
        // Queued: whatever the event loop runs next. Bound to the server, so
        // that nothing is left queued once it has gone.
        connect(
            server.get(), &EmbeddedServer::exited, server.get(), [&] { childAfterEnd << server->childRunning(); },
            Qt::QueuedConnection);
        server->restart();
        QTRY_COMPARE(childAfterEnd.size(), 1);
        QCOMPARE(childAfterEnd, QList<bool>{true});
        QCOMPARE(launched.size(), 2);
        QCoro::waitFor(server->stopAndWait());
        QVERIFY(!server->childRunning());
    }

    void noRestartAfterStop()
    {
        Installation inst;
        auto server = inst.server(freePort());
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        QSignalSpy exited(server.get(), &EmbeddedServer::exited);
        server->start();
        // Once it is up (and handles SIGTERM by exiting 0).
        QTRY_COMPARE(inst.launchCount(inst.folders()), 1);
        server->stop();
        QVERIFY(server->stopping());
        QTRY_COMPARE(exited.size(), 1);
        QCOMPARE(exited[0][0].toInt(), 0);
        QCOMPARE(server->process(), nullptr);
        QTest::qWait(fastTimings().restartAfterFailure.count() + 200);
        QCOMPARE(launched.size(), 1);

        server->start();
        QCOMPARE(launched.size(), 2);
        QVERIFY(!server->stopping());
        QCoro::waitFor(server->stopAndWait());
    }

    void killsAChildThatIgnoresSigterm()
    {
        Installation inst;
        inst.behave("ignore-term");
        auto server = inst.server(freePort());
        QSignalSpy exited(server.get(), &EmbeddedServer::exited);
        server->start();
        // Only once it ignores SIGTERM: before that, SIGTERM would end it.
        QTRY_COMPARE_WITH_TIMEOUT(inst.readyCount(inst.folders()), 1, 20000);
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(server->stopAndWait());
        QCOMPARE(exited.size(), 1);
        QCOMPARE(exited[0][0].toInt(), SIGKILL);
        QVERIFY(clock.elapsed() >= fastTimings().killAfter.count());
        QVERIFY(!server->childRunning());
    }

    // A stop ends the server's whole process group: a worker it forked
    // does not outlive it with the port, whether it ends on SIGTERM or has
    // to be killed, and whether the stop is waited for (a quit) or not (a
    // pause).
    void stopEndsWhatTheServerForked_data()
    {
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<bool>("killed");
        QTest::addColumn<bool>("waited");
        QTest::newRow("worker ends on SIGTERM, quit") << QByteArray("fork-serve") << false << true;
        QTest::newRow("worker ignores SIGTERM, quit") << QByteArray("fork-serve ignore-term") << true << true;
        QTest::newRow("worker ends on SIGTERM, pause") << QByteArray("fork-serve") << false << false;
        QTest::newRow("worker ignores SIGTERM, pause") << QByteArray("fork-serve ignore-term") << true << false;
    }
    void stopEndsWhatTheServerForked()
    {
        QFETCH(QByteArray, behaviour);
        QFETCH(bool, killed);
        QFETCH(bool, waited);
        Installation inst;
        inst.behave(behaviour);
        const quint16 port = freePort();
        auto server = inst.server(port);
        QSignalSpy exited(server.get(), &EmbeddedServer::exited);
        server->start();
        QVERIFY2(server->childRunning(), qPrintable(server->problem()));
        const ServerFolders f = inst.folders();
        QTRY_COMPARE_WITH_TIMEOUT(inst.readyCount(f), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(inst.workerIds(f).size(), 1, 20000);
        const qint64 worker = inst.workerIds(f).first();
        QVERIFY(processLiving(worker));

        QElapsedTimer clock;
        clock.start();
        if (waited) {
            QCoro::waitFor(server->stopAndWait());
            QVERIFY(!server->childRunning());
            QVERIFY(!server->groupRunning());
            QVERIFY2(!processLiving(worker), "the worker outlived the stop");
        } else {
            server->stop();
            QTRY_VERIFY_WITH_TIMEOUT(!processLiving(worker), 20000);
            QTRY_VERIFY(!server->groupRunning());
        }
        QCOMPARE(exited.size(), 1);
        QCOMPARE(exited[0][0].toInt(), 0);
        QVERIFY(!StrayServers::portBusy(port));
        if (killed)
            QVERIFY2(clock.elapsed() >= fastTimings().killAfter.count(), qPrintable(QString::number(clock.elapsed())));

        // The next launch finds the port free at once.
        server->start();
        QVERIFY2(server->childRunning(), qPrintable(server->problem()));
        QCOMPARE(server->problem(), QString());
        QCoro::waitFor(server->stopAndWait());
    }

    // The delays at a real length, where a default timer would round:
    // neither SIGKILL nor the restart ever comes before its time.
    void delaysAreNeverCutShort_data()
    {
        QTest::addColumn<bool>("kill");
        QTest::newRow("SIGKILL 2.5 s after SIGTERM") << true;
        QTest::newRow("restart 2.5 s after a clean exit") << false;
    }
    void delaysAreNeverCutShort()
    {
        QFETCH(bool, kill);
        Installation inst;
        inst.behave(kill ? "ignore-term" : "run");
        Timings t = fastTimings();
        t.killAfter = 2500ms;
        t.restartAfterCleanExit = 2500ms;
        auto server = inst.server(freePort(), true, t);
        QSignalSpy exited(server.get(), &EmbeddedServer::exited);
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        QElapsedTimer clock;
        qint64 took = -1;
        connect(server.get(), &EmbeddedServer::restartScheduled, server.get(), [&] { clock.start(); });
        connect(server.get(), &EmbeddedServer::exited, server.get(), [&](int status) {
            if (status == SIGKILL)
                took = clock.elapsed();
        });
        // After the spy above has counted it.
        connect(server.get(), &EmbeddedServer::launched, server.get(), [&] {
            if (launched.size() == 2)
                took = clock.elapsed();
        });

        server->start();
        QTRY_COMPARE_WITH_TIMEOUT(inst.readyCount(inst.folders()), 1, 20000);
        const qint64 pid = server->process()->processId();
        waitForEarlyRoundingMoment();
        if (kill) {
            clock.start();
            server->stop();
        } else {
            // An end the supervisor did not ask for, with status 0.
            ::kill(pid_t(pid), SIGTERM);
        }
        QTRY_VERIFY_WITH_TIMEOUT(took >= 0, 20000);
        QVERIFY2(took >= 2500, qPrintable(QString::number(took)));
        QCOMPARE(exited[0][0].toInt(), kill ? SIGKILL : 0);
        if (!kill)
            QCOMPARE(launched.size(), 2);
        QCoro::waitFor(server->stopAndWait());
    }

    // stopAndWait() gives up after its 40 waits even when the child is
    // still there.
    void stopAndWaitIsBounded()
    {
        Installation inst;
        inst.behave("ignore-term");
        Timings t = fastTimings();
        t.stopWaitTries = 40;
        // Not within this test.
        t.killAfter = std::chrono::hours(1);
        auto server = inst.server(freePort(), true, t);
        server->start();
        QTRY_COMPARE_WITH_TIMEOUT(inst.readyCount(inst.folders()), 1, 20000);
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(server->stopAndWait());
        const qint64 took = clock.elapsed();
        // Every wait ran to its end, and then it returned.
        QVERIFY2(took >= t.stopWaitTries * t.stopWaitInterval.count(), qPrintable(QString::number(took)));
        QVERIFY(server->childRunning());
        server->process()->kill();
        QTRY_VERIFY(!server->childRunning());
    }

    void busyPort()
    {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        Installation inst;
        auto server = inst.server(other.serverPort());
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        server->start();
        // The wait runs on the event loop.
        QVERIFY(server->launchPending());
        QTRY_COMPARE(server->problem(), QStringLiteral("La porta %1 è usata da un altro programma (forse un altro server Tivoro).")
                                            .arg(other.serverPort()));
        QCOMPARE(launched.size(), 0);
        QVERIFY(!server->launchPending());
        other.close();
        server->start();
        QCOMPARE(launched.size(), 1);
        QCOMPARE(server->problem(), QString());
        QCoro::waitFor(server->stopAndWait());
    }

    // A port that neither accepts nor refuses: the wait takes the time it
    // is given, and the problem comes right after it.
    void busyPortThatNeverAnswers()
    {
        FullListener other;
        QVERIFY(other.full());
        Installation inst;
        Timings t = fastTimings();
        // A probe takes almost a whole pass.
        t.portWaitInterval = 200ms;
        t.portWaitProbes = 10;
        t.portProbeLimit = 180ms;
        auto server = inst.server(other.port, true, t);
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        QElapsedTimer clock;
        qint64 took = -1;
        connect(server.get(), &EmbeddedServer::problemChanged, this, [&] { took = clock.elapsed(); });
        clock.start();
        server->start();
        QTRY_VERIFY_WITH_TIMEOUT(took >= 0, 30000);
        QCOMPARE(launched.size(), 0);
        QCOMPARE(server->problem(), QStringLiteral("La porta %1 è usata da un altro programma (forse un altro server Tivoro).")
                                        .arg(other.port));
        const qint64 wait = t.portWaitProbes * t.portWaitInterval.count();
        QVERIFY2(took >= wait, qPrintable(QString::number(took)));
        // Each probe's own time counts towards its pass of the wait.
        QVERIFY2(took < wait + 2 * t.portProbeLimit.count() + 1000, qPrintable(QString::number(took)));
    }

    // A stop while the start waits for the port calls the launch off, also
    // once the port is free; a restart then waits afresh and launches.
    void stopDuringThePortWait_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("stop") << false;
        QTest::newRow("restart") << true;
    }
    void stopDuringThePortWait()
    {
        QFETCH(bool, restart);
        auto other = std::make_unique<QTcpServer>();
        QVERIFY(other->listen(QHostAddress::LocalHost, 0));
        const quint16 port = other->serverPort();
        Installation inst;
        Timings t = fastTimings();
        t.portWaitInterval = 50ms;
        t.portWaitProbes = 200;
        auto server = inst.server(port, true, t);
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        QSignalSpy problems(server.get(), &EmbeddedServer::problemChanged);
        server->start();
        QVERIFY(server->launchPending());
        if (restart)
            server->restart();
        else
            server->stop();
        QTRY_VERIFY(restart || !server->launchPending());
        other.reset();
        if (restart) {
            QTRY_COMPARE_WITH_TIMEOUT(launched.size(), 1, 20000);
            QCoro::waitFor(server->stopAndWait());
        } else {
            // Long enough for every pass of the wait that was called off.
            QTest::qWait(int(t.portWaitProbes * t.portWaitInterval.count()) + 500);
            QCOMPARE(launched.size(), 0);
        }
        QCOMPARE(problems.size(), 0);
    }

    void launchFailureIsAProblem()
    {
        Installation inst;
        QFile::remove(inst.interpreter());
        auto server = inst.server(freePort());
        server->start();
        QVERIFY(!server->problem().isEmpty());
        QCOMPARE(server->process(), nullptr);
        QVERIFY(!readFile(inst.folders().logFile).contains("avvio del server"));
    }

    // No server code where the supervisor would run it: nothing is
    // launched (so no quick exits pile up to a give-up), the problem says
    // what is missing and what to do, and a start once the code is back
    // launches as usual.
    void missingCodeIsNotInstalled_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no server.py") << "none";
        QTest::newRow("a folder named server.py") << "folder";
        QTest::newRow("a link to nothing") << "dangling link";
        QTest::newRow("no server folder at all") << "no folder";
    }
    void missingCodeIsNotInstalled()
    {
        QFETCH(QString, kind);
        Installation inst;
        const QString entry = inst.appCode() + QStringLiteral("/server.py");
        const QString kept = inst.root + QStringLiteral("/server.py");
        QVERIFY(QFile::rename(entry, kept));
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(entry));
        if (kind == QLatin1String("dangling link"))
            QVERIFY(QFile::link(inst.root + QStringLiteral("/altrove.py"), entry));
        const QString keptFolder = inst.root + QStringLiteral("/server-da-parte");
        if (kind == QLatin1String("no folder"))
            QVERIFY(QDir().rename(inst.appCode(), keptFolder));
        const ServerFolders f = inst.folders();
        auto server = inst.server(freePort());
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        QSignalSpy scheduled(server.get(), &EmbeddedServer::restartScheduled);

        server->start();
        QCOMPARE(launched.size(), 0);
        QVERIFY(!server->childRunning());
        QVERIFY(server->codeMissing());
        QCOMPARE(server->problem(),
                 QStringLiteral("Manca il codice del server (%1): reinstalla Tivoro, poi riaprilo.").arg(entry));
        QVERIFY(readFile(f.logFile).contains("] il server non parte: manca " + entry.toUtf8() + "\n"));
        QTest::qWait(int(fastTimings().restartAfterFailure.count()) + 200);
        QCOMPARE(launched.size(), 0);
        QCOMPARE(scheduled.size(), 0);
        QCOMPARE(server->quickExits(), 0);
        QCOMPARE(inst.launchCount(f), 0);

        if (kind == QLatin1String("no folder"))
            QVERIFY(QDir().rename(keptFolder, inst.appCode()));
        QFile::remove(entry);
        QDir().rmdir(entry);
        QVERIFY(QFile::rename(kept, entry));
        server->start();
        QVERIFY2(server->childRunning(), qPrintable(server->problem()));
        QVERIFY(!server->codeMissing());
        QCOMPARE(server->problem(), QString());
        QCoro::waitFor(server->stopAndWait());
    }

    // The support folder is a file: nothing can be created, the log cannot
    // be opened, and the server still runs (its output unredirected).
    void unusableSupportFolder()
    {
        Installation inst;
        const ServerFolders f = inst.folders();
        writeFile(f.support, "not a folder");
        auto server = inst.server(freePort());
        server->start();
        QVERIFY2(server->childRunning(), qPrintable(server->problem()));
        QCOMPARE(readFile(f.support), QByteArray("not a folder"));
        QCoro::waitFor(server->stopAndWait());
    }

    // Folders and a log left readable by others (an earlier build, a
    // takeover, another program) are made private at each start; a link
    // in the support folder, and what it points to, are left alone.
    void startMakesTheFilesPrivate()
    {
        Installation inst;
        const ServerFolders f = inst.folders();
        const QString outside = inst.root + QStringLiteral("/altrove");
        for (const QString& folder : {f.support, f.data, f.models, f.support + QStringLiteral("/server"), outside})
            QVERIFY(QDir().mkpath(folder));
        writeFile(f.logFile, "riga di prima\n");
        writeFile(f.data + QStringLiteral("/utenti.json"), "{}");
        QVERIFY(QFile::link(outside, f.support + QStringLiteral("/collegamento")));
        for (const QString& folder : {f.support, f.data, f.models, f.support + QStringLiteral("/server"), outside})
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(f.logFile).constData(), 0644), 0);
        QCOMPARE(::chmod(QFile::encodeName(f.data + QStringLiteral("/utenti.json")).constData(), 0644), 0);

        auto server = inst.server(freePort());
        server->start();
        QVERIFY2(server->childRunning(), qPrintable(server->problem()));
        QCoro::waitFor(server->stopAndWait());

        for (const QString& folder :
             {f.support, f.data, f.models, f.updates, f.cache, f.support + QStringLiteral("/server")})
            QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(f.logFile), mode_t(0600));
        QCOMPARE(modeOf(outside), mode_t(0755));
        // Inside a private folder, files keep their modes.
        QCOMPARE(modeOf(f.data + QStringLiteral("/utenti.json")), mode_t(0644));
        QVERIFY(readFile(f.logFile).startsWith("riga di prima\n"));
    }

    // A large log is set aside when the server is started, and again when
    // it is restarted; what the log window and --registro read is the new
    // log.
    void startSetsALargeLogAside()
    {
        Installation inst;
        const ServerFolders f = inst.folders();
        const QString older = SupervisorLog::olderCopy(f.logFile);
        const auto makeLarge = [&] {
            QCOMPARE(::truncate(QFile::encodeName(f.logFile).constData(), SupervisorLog::rotationSize + 1), 0);
        };
        writeFile(f.logFile, "riga di prima\n");
        makeLarge();
        QCOMPARE(::chmod(QFile::encodeName(f.logFile).constData(), 0644), 0);
        auto server = inst.server(freePort());
        QSignalSpy launched(server.get(), &EmbeddedServer::launched);
        server->start();
        QVERIFY2(server->childRunning(), qPrintable(server->problem()));

        QVERIFY(readFile(older).startsWith("riga di prima\n"));
        QCOMPARE(QFileInfo(older).size(), SupervisorLog::rotationSize + 1);
        QCOMPARE(modeOf(older), mode_t(0600));
        QCOMPARE(modeOf(f.logFile), mode_t(0600));
        const QByteArray current = readFile(f.logFile);
        QVERIFY(!current.contains("riga di prima"));
        QVERIFY(current.contains("] registro precedente spostato in " + older.toUtf8() + "\n"));
        QVERIFY(current.contains("] avvio del server da "));
        const QStringList shown = ServerLog::tail(f.logFile, ServerLog::windowBytes);
        QCOMPARE(shown.filter(QStringLiteral("riga di prima")).size(), 0);
        QCOMPARE(shown.filter(QStringLiteral("avvio del server da")).size(), 1);

        // Grown large again while it ran: the restart sets it aside over
        // the older copy.
        makeLarge();
        server->restart();
        QTRY_COMPARE(launched.size(), 2);
        QVERIFY(readFile(older).contains("] avvio del server da "));
        QVERIFY(!readFile(older).contains("riga di prima"));
        QCOMPARE(modeOf(older), mode_t(0600));
        QVERIFY(QFileInfo(f.logFile).size() < SupervisorLog::rotationSize);
        QCoro::waitFor(server->stopAndWait());

        // Below the limit nothing is set aside.
        const QByteArray before = readFile(older);
        server->start();
        QVERIFY(server->childRunning());
        QCOMPARE(readFile(older), before);
        QCoro::waitFor(server->stopAndWait());
    }

    // A pipe in the log's place does not hold up the start: the server
    // runs (its output unredirected), and the problem says why there is no
    // log.
    void logThatIsNotAFileIsTheProblem()
    {
        Installation inst;
        const ServerFolders f = inst.folders();
        QVERIFY(QDir().mkpath(f.support));
        QCOMPARE(::mkfifo(QFile::encodeName(f.logFile).constData(), 0600), 0);
        std::atomic<bool> done = false, released = false;
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !done; ++i)
                std::this_thread::sleep_for(50ms);
            if (!done) {
                released = true;
                const int reader = ::open(QFile::encodeName(f.logFile).constData(), O_RDONLY | O_NONBLOCK);
                std::this_thread::sleep_for(2s);
                if (reader >= 0)
                    ::close(reader);
            }
        });
        auto server = inst.server(freePort());
        server->start();
        done = true;
        watchdog.join();
        QVERIFY2(!released, "the start waited on the pipe");
        QVERIFY(server->childRunning());
        QCOMPARE(server->problem(),
                 QStringLiteral("Il registro %1 non è un file normale: il server non vi scrive e le note vanno perse.")
                     .arg(f.logFile));
        QCoro::waitFor(server->stopAndWait());
        QVERIFY(!server->childRunning());
    }
};

QTEST_GUILESS_MAIN(EmbeddedServerTest)
#include "EmbeddedServerTest.moc"
