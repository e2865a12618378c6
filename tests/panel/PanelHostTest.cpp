// The panel window as TivoroAdmin holds it: the real TivoroPannello program
// with the real web engine (offscreen), driven over its pipes.

#include "FixtureWebServer.h"

#include "ui/PanelHost.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>

#include <unistd.h>

using Phase = ServerStatus::Phase;

namespace {
const QString program = QStringLiteral(TIVORO_BINARY_DIR "/bin/TivoroPannello");

bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Waits for the condition while the window's process lives: a window that
// has ended will not show or load anything, and its own words are already
// on the test's standard error.
bool whileOpen(const PanelHost& host, const std::function<bool()>& condition, int timeoutMs = 60000)
{
    // The condition itself is the answer, whether the wait ended by it or not.
    static_cast<void>(QTest::qWaitFor([&] { return condition() || !host.isOpen(); }, timeoutMs));
    return condition();
}
} // namespace

class PanelHostTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The engine's sandbox cannot run as root; the panel program gets
        // the switch through its environment, in tests and only as root.
        if (::geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

        // Every test here needs the web engine to start. Where it cannot
        // (a /dev/shm it may not write to, for one), the panel program ends
        // at once with the engine's message: that message is the failure,
        // not a minute's wait for a window per test.
        FixtureWebServer web;
        web.pages["/admin"] = "<html><body>prova</body></html>";
        QProcess panel;
        panel.start(program, {QStringLiteral("--porta"), QString::number(web.port()), QStringLiteral("--fase"),
                              QStringLiteral("running")});
        QVERIFY2(panel.waitForStarted(), qPrintable(panel.errorString()));
        QByteArray out;
        static_cast<void>(QTest::qWaitFor([&] { return (out += panel.readAllStandardOutput()).contains("loaded ") ||
                                                       panel.state() == QProcess::NotRunning; },
                                          120000));
        if (panel.state() == QProcess::NotRunning) {
            const QString said = QString::fromLocal8Bit(panel.readAllStandardError()).trimmed();
            QFAIL(qPrintable(QStringLiteral("The web engine cannot start here: the panel program ended (status %1) "
                                            "and said:\n%2")
                                 .arg(panel.exitCode())
                                 .arg(said.right(2000))));
        }
        QVERIFY2(out.contains("loaded ok"), out.constData());
        panel.write("close\n");
        QVERIFY(panel.waitForFinished(30000));
    }

    // Opening starts the window's process, which shows the page; opening
    // again raises the same window; the phase travels; closing ends it.
    void openRaisePhaseClose()
    {
        FixtureWebServer web;
        web.pages["/admin"] = "<html><body><h1>Amministrazione</h1></body></html>";
        PanelHost host(program, web.port());
        QSignalSpy shown(&host, &PanelHost::shown);
        QSignalSpy loaded(&host, &PanelHost::pageLoaded);
        QSignalSpy closed(&host, &PanelHost::closed);
        QVERIFY(!host.isOpen());

        host.open(Phase::running);
        QVERIFY(host.isOpen());
        QVERIFY(whileOpen(host, [&] { return shown.count() == 1; }));
        QVERIFY(host.isShown());
        QVERIFY(whileOpen(host, [&] { return loaded.count() == 1; }));
        QCOMPARE(loaded.first().first().toBool(), true);
        QCOMPARE(web.requests.value("/admin"), 1);
        const qint64 pid = host.processId();
        QVERIFY(alive(pid));

        host.open(Phase::running); // raises: same process, no reload
        host.setPhase(Phase::starting);
        host.setPhase(Phase::running); // a new web view loads the page afresh
        QVERIFY(whileOpen(host, [&] { return loaded.count() == 2; }));
        QCOMPARE(host.processId(), pid);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(web.requests.value("/admin"), 2);

        host.close();
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 30000);
        QVERIFY(!host.isOpen());
        QVERIFY(!host.isShown());
        QTRY_VERIFY(!alive(pid));

        // Opening again makes a new window, in a new process.
        host.open(Phase::stopped);
        QVERIFY(whileOpen(host, [&] { return shown.count() == 2; }));
        QVERIFY(host.processId() != pid);
        QCOMPARE(web.requests.value("/admin"), 2); // stopped: a notice, no page
    }

    // The window never outlives TivoroAdmin: its standard input closes and
    // it goes, also when TivoroAdmin ends without saying so.
    void windowEndsWithItsHost()
    {
        FixtureWebServer web;
        qint64 pid = 0;
        {
            PanelHost host(program, web.port());
            QSignalSpy shown(&host, &PanelHost::shown);
            host.open(Phase::stopped);
            QVERIFY(whileOpen(host, [&] { return shown.count() == 1; }));
            pid = host.processId();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
    }

    // The window's two actions come back as signals; anything else it says
    // is ignored.
    void actionsComeBack()
    {
        QTemporaryDir dir;
        const QString fake = dir.filePath(QStringLiteral("panel.sh"));
        QFile f(fake);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho shown\necho resume\necho rubbish\necho show-installer\necho 'loaded failed'\nread line\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        PanelHost host(fake, 8790);
        QSignalSpy resume(&host, &PanelHost::resumeRequested);
        QSignalSpy installer(&host, &PanelHost::installerRequested);
        QSignalSpy loaded(&host, &PanelHost::pageLoaded);
        QSignalSpy closed(&host, &PanelHost::closed);
        host.open(Phase::stopped);
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(loaded.first().first().toBool(), false);
        QCOMPARE(resume.count(), 1);
        QCOMPARE(installer.count(), 1);
        host.setPhase(Phase::running); // the fake reads one line and ends
        QTRY_COMPARE(closed.count(), 1);
    }

    // The web engine's own chatter (its set-up dump, GPU errors, the
    // page's console) stays out of the terminal, unless the user asks for
    // it with Qt's logging rules or the engine's switches.
    void engineChatterOnlyWhenAskedFor_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("dump");
        QTest::newRow("nothing asked") << "" << "" << false;
        QTest::newRow("logging rules") << "QT_LOGGING_RULES" << "qt.webenginecontext.info=true" << true;
    }
    void engineChatterOnlyWhenAskedFor()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(bool, dump);
        FixtureWebServer web;
        web.pages["/admin"] = "<html><body><h1>Amministrazione</h1>"
                              "<script>console.log('dalla console della pagina')</script></body></html>";
        QProcess panel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.remove(QStringLiteral("QT_LOGGING_CONF"));
        env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        if (!variable.isEmpty())
            env.insert(variable, value);
        panel.setProcessEnvironment(env);
        panel.start(program, {QStringLiteral("--porta"), QString::number(web.port()), QStringLiteral("--fase"),
                              QStringLiteral("running")});
        QVERIFY(panel.waitForStarted());
        QByteArray out;
        static_cast<void>(QTest::qWaitFor([&] { return (out += panel.readAllStandardOutput()).contains("loaded ok\n") ||
                                                       panel.state() == QProcess::NotRunning; },
                                          60000));
        if (!out.contains("loaded ok\n"))
            QFAIL(qPrintable(QString::fromLocal8Bit(panel.readAllStandardError())));
        panel.write("close\n");
        QVERIFY(panel.waitForFinished(30000));
        const QString errors = QString::fromLocal8Bit(panel.readAllStandardError());
        if (dump) {
            QVERIFY2(errors.contains(QStringLiteral("Init Parameters")), qPrintable(errors));
            return;
        }
        for (const char* chatter : {"qt.webenginecontext", "Init Parameters", "dalla console della pagina"})
            QVERIFY2(!errors.contains(QLatin1String(chatter)), qPrintable(errors));
    }

    void missingProgramCountsAsClosed()
    {
        PanelHost host(QStringLiteral("/nonexistent/TivoroPannello"), 8790);
        QSignalSpy closed(&host, &PanelHost::closed);
        host.open(Phase::running);
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!host.isOpen());
    }
};

QTEST_MAIN(PanelHostTest)
#include "PanelHostTest.moc"
