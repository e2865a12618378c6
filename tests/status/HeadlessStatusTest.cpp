#include "FakeNotificationService.h"
#include "PrivateBus.h"
#include "SupervisorFixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <csignal>

// TivoroAdmin --headless with the demo server it ships, as a person runs
// it: the menu's words on standard output, and the notification when
// somebody asks to join on the demo's page.
//
// It runs from a copy of the installation: at launch the program stops
// every server of its own installation, and other tests run the build's
// own at the same time.
class HeadlessStatusTest : public QObject {
    Q_OBJECT

    QStringList seen;

    QString waitForLine(QProcess& process, const QString& text, int timeout = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                seen << line;
                if (line.contains(text))
                    return line;
            }
            // Keeps the private bus's fake service answering meanwhile.
            QTest::qWait(50);
            if (process.state() == QProcess::NotRunning && !process.canReadLine())
                break;
        }
        return {};
    }

private slots:
    void showsTheDemoServersStateAndItsRequests()
    {
        PrivateBus bus;
        FakeNotificationService service;
        QVERIFY(service.registerOn(bus.connect()));

        QTemporaryDir tmp;
        const quint16 port = freePort();
        const QString config = tmp.path() + "/config";
        writeFile(config + "/Tivoro/TivoroAdmin.conf", "[General]\nsupporto=" + tmp.path().toUtf8() +
                                                           "/supporto\nporta=" + QByteArray::number(port) + "\n");
        const QString app = tmp.path() + "/Tivoro";
        QVERIFY(QDir().mkpath(app + "/resources/python/bin"));
        QVERIFY(QDir().mkpath(app + "/resources/server"));
        QVERIFY(QFile::copy(TIVORO_BINARY_DIR "/bin/TivoroAdmin", app + "/TivoroAdmin"));
        QVERIFY(QFile::link(TIVORO_PYTHON, app + "/resources/python/bin/python3"));
        const QDir shipped(TIVORO_RESOURCES_DIR "/server");
        for (const QString& name : shipped.entryList(QDir::Files))
            QVERIFY(QFile::copy(shipped.filePath(name), app + "/resources/server/" + name));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", tmp.path() + "/home");
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address);
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        QProcess admin;
        admin.setProcessEnvironment(env);
        admin.start(app + "/TivoroAdmin", {"--headless"});
        QVERIFY(admin.waitForStarted());

        const QString launched = waitForLine(admin, "avvio del server da ");
        QVERIFY2(launched.contains(app + "/resources/server"), qPrintable(seen.join('\n')));
        const QString running = waitForLine(admin, "Server avviato");
        QVERIFY2(!running.isEmpty(), qPrintable(seen.join('\n')));
        QVERIFY(!waitForLine(admin, "Separazione: nessun brano").isEmpty());
        QVERIFY(!waitForLine(admin, "Utenti collegati: 0").isEmpty());

        // Somebody asks to join on the demo's page.
        QNetworkAccessManager http;
        QNetworkRequest join(QUrl(QStringLiteral("http://127.0.0.1:%1/richiesta").arg(port)));
        join.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply* reply = http.post(join, "nome=Anna");
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();

        const QString requests = waitForLine(admin, "1 richiesta di accesso…");
        QVERIFY2(!requests.isEmpty(), qPrintable(seen.join('\n')));
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(service.calls[0].summary, QStringLiteral("Tivoro: richiesta di accesso"));
        QCOMPARE(service.calls[0].body,
                 QStringLiteral("Una persona chiede di entrare nel server. Aprila nel pannello › Utenti."));

        ::kill(pid_t(admin.processId()), SIGTERM);
        QVERIFY(admin.waitForFinished(15000));
        QCOMPARE(admin.exitCode(), 0);
        QVERIFY(!StrayServers::portBusy(port));
    }
};

QTEST_GUILESS_MAIN(HeadlessStatusTest)
#include "HeadlessStatusTest.moc"
