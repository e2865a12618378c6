#include "SupervisorFixture.h"

#include "supervision/StrayServers.h"

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>

namespace {
// A process started the way a stray server runs, by a shell that reaps it
// the moment it dies (so that a dead stray never lingers as a zombie).
struct Stray {
    Stray(const QString& program, const QStringList& serverArgs, const QString& pidFile)
    {
        QStringList quoted;
        for (const QString& a : QStringList{program} + serverArgs)
            quoted << u'\'' + QString(a).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), quoted.join(u' ') + QStringLiteral(" & wait")});
        shell.waitForStarted();
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(pidFile) && clock.elapsed() < 10000)
            QThread::msleep(10);
        pid = readFile(pidFile).toInt();
    }
    ~Stray()
    {
        if (alive())
            ::kill(pid, SIGKILL);
        shell.waitForFinished(5000);
    }
    bool alive() const { return pid > 0 && ::kill(pid, 0) == 0; }

    QProcess shell;
    int pid = 0;
};
} // namespace

class StrayServersTest : public QObject {
    Q_OBJECT

    QString strayScript = QStringLiteral(TIVORO_SOURCE_DIR "/tests/supervision/fixtures/stray.py");

private slots:
    void escaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain path") << "/opt/Tivoro/resources" << "/opt/Tivoro/resources";
        QTest::newRow("brackets and star") << "/a/Tivoro [v2.*]/b" << "/a/Tivoro \\[v2\\.\\*\\]/b";
        QTest::newRow("every metacharacter") << "^$.|?*+()[]{}\\" << "\\^\\$\\.\\|\\?\\*\\+\\(\\)\\[\\]\\{\\}\\\\";
    }
    void escaping()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(StrayServers::escapeExtendedRegex(text), escaped);
        QCOMPARE(StrayServers::pattern(text), escaped + QStringLiteral(" -s .*"));
    }

    void identifiers_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QList<qint32>>("ids");
        QTest::newRow("none") << QByteArray() << QList<qint32>{};
        QTest::newRow("two") << QByteArray("4242\n4343\n") << QList<qint32>{4242, 4343};
        QTest::newRow("other line ends") << QByteArray("1\r\n2\x0b" "3\xc2\x85" "4\xe2\x80\xa8" "5") << QList<qint32>{1, 2, 3, 4, 5};
        QTest::newRow("junk skipped") << QByteArray("abc\n12 3\n+7\n\xff\n99999999999\n8") << QList<qint32>{7, 8};
    }
    void identifiers()
    {
        QFETCH(QByteArray, output);
        QFETCH(QList<qint32>, ids);
        QCOMPARE(StrayServers::parseIdentifiers(output), ids);
    }

    void noStrayServer()
    {
        Installation inst;
        QStringList notes;
        Timings t = fastTimings();
        // A single sleep would outlast anything else the search does.
        t.strayWaitInterval = std::chrono::minutes(2);
        QElapsedTimer clock;
        clock.start();
        StrayServers(inst.processes, inst.interpreter(), t, [&](const QString& m) { notes << m; }).stopOrphans();
        QVERIFY(notes.isEmpty());
        QVERIFY(clock.elapsed() < t.strayWaitInterval.count());
    }

    // The install folder's name has regular-expression characters in it; a
    // decoy installation whose path the unescaped pattern would match, and a
    // process of the same interpreter with another first argument, both stay.
    void strayServersStopped()
    {
        Installation inst(QStringLiteral("Tivoro [v2.*]"));
        // The decoy lives in the same parent so that only the escaping tells
        // the two apart.
        const QString decoyInterpreter = QFileInfo(inst.resources).absolutePath() + QStringLiteral("/../Tivoro v/resources/python/bin/python3");
        QDir().mkpath(QFileInfo(decoyInterpreter).absolutePath());
        QFile::link(QStringLiteral(TIVORO_PYTHON), decoyInterpreter);

        const QString dir = inst.root;
        Stray polite(inst.interpreter(), {"-s", strayScript, dir + "/a.pid"}, dir + "/a.pid");
        Stray stubborn(inst.interpreter(), {"-s", strayScript, dir + "/b.pid", "ostinato"}, dir + "/b.pid");
        Stray otherArgument(inst.interpreter(), {"-u", strayScript, dir + "/c.pid"}, dir + "/c.pid");
        Stray otherInstall(QDir::cleanPath(decoyInterpreter), {"-s", strayScript, dir + "/d.pid"}, dir + "/d.pid");
        for (const Stray* s : {&polite, &stubborn, &otherArgument, &otherInstall})
            QVERIFY(s->alive());

        QStringList notes;
        Timings t = fastTimings();
        QElapsedTimer clock;
        clock.start();
        StrayServers(inst.processes, inst.interpreter(), t, [&](const QString& m) { notes << m; }).stopOrphans();
        const qint64 took = clock.elapsed();

        QList<int> stopped{polite.pid, stubborn.pid};
        std::sort(stopped.begin(), stopped.end());
        QCOMPARE(notes, QStringList{QStringLiteral("fermo il server rimasto acceso senza l'app (%1, %2)")
                                        .arg(stopped[0])
                                        .arg(stopped[1])});
        QTRY_VERIFY(!polite.alive());
        QTRY_VERIFY(!stubborn.alive());
        QVERIFY(otherArgument.alive());
        QVERIFY(otherInstall.alive());
        // The stubborn one outlasted every pass, so the whole wait ran.
        QVERIFY(took >= t.strayWaitPasses * t.strayWaitInterval.count());
    }

    // Once the strays have ended on SIGTERM the passes stop sleeping.
    void waitEndsWhenStraysAreGone()
    {
        Installation inst;
        Stray polite(inst.interpreter(), {"-s", strayScript, inst.root + "/a.pid"}, inst.root + "/a.pid");
        QVERIFY(polite.alive());
        // The real interval: the stray has many of them to end in, and a
        // wait that ran every pass would take the whole 10 s.
        Timings t = fastTimings();
        t.strayWaitInterval = std::chrono::milliseconds(500);
        QElapsedTimer clock;
        clock.start();
        StrayServers(inst.processes, inst.interpreter(), t, [](const QString&) {}).stopOrphans();
        QVERIFY(!polite.alive());
        QVERIFY2(clock.elapsed() < t.strayWaitPasses * t.strayWaitInterval.count(),
                 qPrintable(QString::number(clock.elapsed())));
    }

    // Another account runs the same installation (a package in /usr/lib, say)
    // and so the same command line: its server is not ours to stop.
    void anotherUsersServerIsLeftAlone()
    {
        if (::geteuid() != 0)
            QSKIP("starting a process as another user needs root");
        Installation inst;
        // The other user reaches the installation and writes its pid file.
        QFile::setPermissions(inst.root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                             QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        const QString shared = inst.root + "/shared";
        QVERIFY(QDir().mkpath(shared));
        QFile::setPermissions(shared, QFileDevice::Permissions(0x7777));
        Stray theirs(QStringLiteral("/usr/bin/setpriv"),
                     {"--reuid=65534", "--regid=65534", "--clear-groups", inst.interpreter(), "-s", strayScript,
                      shared + "/theirs.pid"},
                     shared + "/theirs.pid");
        Stray ours(inst.interpreter(), {"-s", strayScript, inst.root + "/ours.pid"}, inst.root + "/ours.pid");
        QVERIFY(theirs.alive());
        QVERIFY(ours.alive());

        QStringList notes;
        StrayServers(inst.processes, inst.interpreter(), fastTimings(), [&](const QString& m) { notes << m; })
            .stopOrphans();
        QCOMPARE(notes, QStringList{QStringLiteral("fermo il server rimasto acceso senza l'app (%1)").arg(ours.pid)});
        QTRY_VERIFY(!ours.alive());
        QVERIFY(theirs.alive());
    }

    void searchToolMissing()
    {
        Installation inst;
        Stray polite(inst.interpreter(), {"-s", strayScript, inst.root + "/a.pid"}, inst.root + "/a.pid");
        PgrepProcessSearch missingTool(inst.root + QStringLiteral("/no-pgrep"));
        QStringList notes;
        StrayServers(missingTool, inst.interpreter(), fastTimings(), [&](const QString& m) { notes << m; }).stopOrphans();
        QVERIFY(notes.isEmpty());
        QVERIFY(polite.alive());
    }

    void portProbe()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        const quint16 port = listener.serverPort();
        QVERIFY(StrayServers::portBusy(port));
        listener.close();
        QVERIFY(!StrayServers::portBusy(port));
    }

    // Something holds the port but never answers: the probe gives up at its
    // limit and counts the port as busy, instead of waiting out the
    // kernel's retries.
    void portProbeOfAListenerThatNeverAnswers()
    {
        FullListener listener;
        QVERIFY(listener.full());
        const Timings t;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(StrayServers::portBusy(listener.port));
        const qint64 took = clock.elapsed();
        QVERIFY2(took < t.portProbeLimit.count() + 2000, qPrintable(QString::number(took)));
    }
};

QTEST_GUILESS_MAIN(StrayServersTest)
#include "StrayServersTest.moc"
