#include "SupervisorFixture.h"

#include <QProcess>

#include <csignal>

// The real TivoroAdmin --headless with the resources its build laid out,
// in a temporary home with its settings pointing into a test folder.
class HeadlessModeTest : public QObject {
    Q_OBJECT

    struct Admin {
        explicit Admin(const QByteArray& extraSettings = {})
        {
            port = freePort();
            support = tmp.path() + "/supporto";
            const QString config = tmp.path() + "/config";
            writeFile(config + "/Tivoro/TivoroAdmin.conf",
                      "[General]\nsupporto=" + support.toUtf8() + "\nporta=" + QByteArray::number(port) + "\n" +
                          extraSettings);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", tmp.path() + "/home");
            env.insert("XDG_CONFIG_HOME", config);
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            process.setProcessEnvironment(env);
            process.setProgram(QStringLiteral(TIVORO_BINARY_DIR "/bin/TivoroAdmin"));
            process.setArguments({"--headless"});
            process.start();
        }
        ~Admin()
        {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished();
            }
            // Whatever server it left is this test's to end.
            if (serverPid > 0)
                ::kill(pid_t(serverPid), SIGKILL);
        }
        // Reads standard output until a line contains the text.
        QString waitFor(const QString& text, int timeout = 20000)
        {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < timeout) {
                while (process.canReadLine()) {
                    const QString line = QString::fromUtf8(process.readLine());
                    seen << line;
                    if (line.contains(text))
                        return line;
                }
                process.waitForReadyRead(100);
                if (process.state() == QProcess::NotRunning && !process.canReadLine())
                    break;
            }
            return {};
        }
        qint64 launchedPid(const QString& line)
        {
            static const QRegularExpression pid(QStringLiteral("processo (\\d+)"));
            serverPid = pid.match(line).captured(1).toLongLong();
            return serverPid;
        }

        QTemporaryDir tmp;
        QProcess process;
        quint16 port = 0;
        QString support;
        qint64 serverPid = 0;
        QStringList seen;
    };

private slots:
    void keepsTheServerRunningAndStopsItOnSigterm()
    {
        Admin admin;
        const QString first = admin.waitFor("avvio del server da ");
        QVERIFY2(!first.isEmpty(), qPrintable(admin.seen.join("")));
        QVERIFY(first.contains(QStringLiteral(TIVORO_RESOURCES_DIR "/server")));
        const qint64 pid = admin.launchedPid(first);
        QTRY_VERIFY_WITH_TIMEOUT(StrayServers::portBusy(admin.port), 15000);

        // Killed from outside: noticed, restarted 5 s later.
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(!admin.waitFor(QStringLiteral("il server è terminato con stato %1").arg(SIGKILL)).isEmpty());
        QVERIFY(!admin.waitFor("riavvio del server fra 5 s").isEmpty());
        const QString second = admin.waitFor("avvio del server da ", 15000);
        QVERIFY2(!second.isEmpty(), qPrintable(admin.seen.join("")));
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
        Admin admin("inPausa=true\n");
        QVERIFY(!admin.waitFor("in pausa").isEmpty());
        QTest::qWait(500);
        ::kill(pid_t(admin.process.processId()), SIGINT);
        QVERIFY(admin.process.waitForFinished(10000));
        QCOMPARE(admin.process.exitCode(), 0);
        QVERIFY(!admin.seen.join("").contains("avvio del server"));
        QVERIFY(!StrayServers::portBusy(admin.port));
    }
};

QTEST_GUILESS_MAIN(HeadlessModeTest)
#include "HeadlessModeTest.moc"
