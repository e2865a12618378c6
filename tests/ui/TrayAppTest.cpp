#include "FakeNotificationService.h"
#include "TrayDesktop.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>

// The real TivoroAdmin on a desktop of the test's own, seen the way a tray
// host sees it: its item and menu over D-Bus, its windows on the display.
class TrayAppTest : public QObject {
    Q_OBJECT

    static bool ended(qint64 pid) { return pid <= 0 || ::kill(pid_t(pid), 0) != 0; }
    static qint64 parentOf(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("PPid:"))
                return line.mid(5).trimmed().toLongLong();
        return 0;
    }

private slots:
    void menuDrivesTheServer()
    {
        TrayDesktop desk;
        QVERIFY(desk.ready());
        AdminRun& run = desk.launch();
        std::optional<DBusMenu> menu = desk.menu();
        QVERIFY2(menu, qPrintable(run.text()));

        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().value(0).startsWith("(grey) Server avviato · "), 30000);
        const QStringList running = menu->lines();
        QCOMPARE(running.mid(1), (QStringList{"(grey) Separazione: nessun brano", "(grey) Utenti collegati: 0", "-",
                                              "Metti in pausa", "Riavvia", "-", "Apri Tivoro Admin",
                                              "Registro del server", "-", "[ ] Attiva all'avvio", "Disinstalla…",
                                              "Esci (ferma il server)"}));
        QCOMPARE(desk.itemProperty("Status").toString(), QStringLiteral("Active"));
        // The tooltip tells the status line.
        QTRY_COMPARE_WITH_TIMEOUT(desk.toolTip().value(0), menu->lines().value(0).mid(7), 15000);
        const qint64 pid = desk.inst.serverPid();
        QVERIFY(pid > 0);

        QVERIFY(menu->click("Metti in pausa"));
        QTRY_VERIFY_WITH_TIMEOUT(ended(pid), 15000);
        QCOMPARE(desk.inst.setting("inPausa").toString(), QStringLiteral("true"));
        QTRY_COMPARE_WITH_TIMEOUT(menu->lines().value(0), QStringLiteral("(grey) Server in pausa"), 15000);
        QVERIFY(menu->lines().contains("Riprendi"));
        QVERIFY(menu->lines().contains("(grey) Riavvia"));

        QVERIFY(menu->click("Riprendi"));
        QTRY_VERIFY_WITH_TIMEOUT(desk.inst.serverPid() > 0, 15000);
        QCOMPARE(desk.inst.setting("inPausa").toString(), QStringLiteral("false"));
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().value(0).startsWith("(grey) Server avviato · "), 30000);
        const qint64 resumed = desk.inst.serverPid();
        QVERIFY(resumed != pid);

        QVERIFY(menu->click("Esci (ferma il server)"));
        QVERIFY(run.waitForExit());
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(ended(resumed));
        QVERIFY(!StrayServers::portBusy(desk.inst.port));
    }

    void secondLaunchReopensAndExitsZero()
    {
        TrayDesktop desk;
        QVERIFY(desk.ready());
        AdminRun& first = desk.launch();
        QVERIFY2(desk.menu(), qPrintable(first.text()));
        QTRY_VERIFY_WITH_TIMEOUT(desk.inst.serverPid() > 0, 15000);
        const qint64 pid = desk.inst.serverPid();
        QVERIFY(!desk.display.hasPanel());

        // No window visible: the panel opens.
        AdminRun& second = desk.launch();
        QVERIFY(second.waitForExit());
        QCOMPARE(second.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasPanel(), 15000);

        // A window is visible: nothing more opens.
        AdminRun& third = desk.launch();
        QVERIFY(third.waitForExit());
        QCOMPARE(third.process.exitCode(), 0);
        QCOMPARE(int(desk.display.panels().size()), 1);
        // Neither touched the server.
        QCOMPARE(desk.inst.serverPid(), pid);
        QVERIFY(!first.text().contains("già in esecuzione"));

        first.signal(SIGTERM);
        QVERIFY(first.waitForExit());
        QCOMPARE(first.process.exitCode(), 0);
    }

    // The window counts that the reopen test relies on hold while the panel
    // window changes inside: each time the server comes up, the web engine
    // makes and drops windows of its own in it, and a count must still see
    // the one window, every time it is asked.
    void windowCountHoldsWhileThePanelChanges()
    {
        VirtualDisplay display;
        QProcess panel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.name);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (::geteuid() == 0)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        panel.setProcessEnvironment(env);
        panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 1: nothing answers there, so each page load ends at once.
        panel.start(QStringLiteral(TIVORO_BINARY_DIR "/bin/TivoroPannello"),
                    {QStringLiteral("--porta"), QStringLiteral("1"), QStringLiteral("--fase"), QStringLiteral("starting")});
        QVERIFY(panel.waitForStarted());
        auto close = qScopeGuard([&] {
            panel.write("close\n");
            if (!panel.waitForFinished(30000))
                panel.kill();
        });
        QTRY_VERIFY_WITH_TIMEOUT(display.hasWindow("Tivoro Admin"), 60000);
        QByteArray said;
        QStringList counts;
        for (int round = 1; round <= 8; ++round) {
            panel.write("phase running\n");
            // Counted over and over until the page's load has ended.
            QElapsedTimer clock;
            clock.start();
            while ((said += panel.readAllStandardOutput()).count("loaded ") < round && clock.elapsed() < 60000) {
                if (const int count = display.windowCount("Tivoro Admin"); count != 1)
                    counts << QStringLiteral("%1 in round %2").arg(count).arg(round);
                QCoreApplication::processEvents();
            }
            QCOMPARE(said.count("loaded "), round);
            panel.write("phase starting\n");
        }
        QCOMPARE(counts, QStringList{});
    }

    // Beside a headless supervisor (the service), a second headless launch
    // gives way and says who has the server; a tray joins the supervisor:
    // the same menu from its status, its commands sent there, "Esci" leaves
    // the supervisor and its server running, and the supervisor's end is
    // told and leaves the start to the tray.
    void trayJoinsAHeadlessSupervisor()
    {
        TrayDesktop desk;
        QVERIFY(desk.ready());
        AdminRun& supervisor = desk.launch({"--headless"});
        QTRY_VERIFY_WITH_TIMEOUT(desk.inst.serverPid() > 0, 15000);
        const qint64 pid = desk.inst.serverPid();

        AdminRun& again = desk.launch({"--headless"});
        QVERIFY(again.waitForExit());
        QCOMPARE(again.process.exitCode(), 1);
        QVERIFY2(again.text().contains("già in esecuzione senza interfaccia"), qPrintable(again.text()));

        AdminRun& tray = desk.launch();
        std::optional<DBusMenu> menu = desk.menu();
        QVERIFY2(menu, qPrintable(tray.text()));
        QVERIFY(tray.process.state() != QProcess::NotRunning);
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().value(0).startsWith("(grey) Server avviato · "), 30000);
        QCOMPARE(menu->lines().mid(1), (QStringList{"(grey) Separazione: nessun brano", "(grey) Utenti collegati: 0",
                                                    "-", "Metti in pausa", "Riavvia", "Ferma il server del servizio…",
                                                    "-", "Apri Tivoro Admin", "Registro del server", "-",
                                                    "[ ] Attiva all'avvio", "Disinstalla…",
                                                    "Esci (il servizio resta acceso)"}));
        QVERIFY2(tray.text().contains(QStringLiteral("(processo %1) tiene già acceso il server")
                                          .arg(supervisor.process.processId())),
                 qPrintable(tray.text()));
        // One server still: the supervisor's.
        QCOMPARE(desk.inst.serverPid(), pid);

        // The commands are the supervisor's to carry out.
        QVERIFY(menu->click("Metti in pausa"));
        QTRY_VERIFY_WITH_TIMEOUT(ended(pid), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(menu->lines().value(0), QStringLiteral("(grey) Server in pausa"), 15000);
        QCOMPARE(desk.inst.setting("inPausa").toString(), QStringLiteral("true"));
        QVERIFY(menu->click("Riprendi"));
        QTRY_VERIFY_WITH_TIMEOUT(desk.inst.serverPid() > 0, 15000);
        const qint64 resumed = desk.inst.serverPid();
        QCOMPARE(parentOf(resumed), qint64(supervisor.process.processId()));
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().value(0).startsWith("(grey) Server avviato · "), 30000);

        // Quitting the tray leaves the supervisor and its server running.
        QVERIFY(menu->click("Esci (il servizio resta acceso)"));
        QVERIFY(tray.waitForExit());
        QCOMPARE(tray.process.exitCode(), 0);
        QVERIFY(!ended(resumed));
        QVERIFY(supervisor.process.state() != QProcess::NotRunning);

        // Joined again, then the supervisor ends: the tray says so, and a
        // resume starts the server under the tray.
        desk.watcher.forget();
        AdminRun& second = desk.launch();
        menu = desk.menu();
        QVERIFY2(menu, qPrintable(second.text()));
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().contains("Ferma il server del servizio…"), 15000);
        supervisor.signal(SIGTERM);
        QVERIFY(supervisor.waitForExit());
        QCOMPARE(supervisor.process.exitCode(), 0);
        QVERIFY(ended(resumed));
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().value(0) == "(grey) Server fermo", 15000);
        QVERIFY2(menu->lines().join('\n').contains("(grey) Il servizio si è fermato: «Riprendi» avvia il server qui."),
                 qPrintable(menu->lines().join('\n')));
        QVERIFY(menu->lines().contains("Esci (ferma il server)"));
        QVERIFY(!menu->lines().contains("Ferma il server del servizio…"));
        QVERIFY(menu->click("Riprendi"));
        QTRY_VERIFY_WITH_TIMEOUT(desk.inst.serverPid() > 0, 15000);
        const qint64 own = desk.inst.serverPid();
        QCOMPARE(parentOf(own), qint64(second.process.processId()));
        // Now the tray is the supervisor: a headless launch gives way to it.
        AdminRun& service = desk.launch({"--headless"});
        QVERIFY(service.waitForExit(60000));
        QCOMPARE(service.process.exitCode(), 1);
        QVERIFY2(service.text().contains("già in esecuzione con l'icona"), qPrintable(service.text()));
        QCOMPARE(desk.inst.serverPid(), own);
        // A service's start is no click on the program: no window opens
        // (the panel's program would show it within moments).
        QVERIFY(!QTest::qWaitFor([&desk] { return desk.display.hasPanel(); }, 8000));

        QVERIFY(menu->click("Esci (ferma il server)"));
        QVERIFY(second.waitForExit());
        QCOMPARE(second.process.exitCode(), 0);
        QVERIFY(ended(own));
    }

    // Both processes are on the desktop's bus, but a request to join is
    // told once: by the tray, while it follows the supervisor; by the
    // supervisor again once it is alone.
    void anAccessRequestIsToldOnce()
    {
        TrayDesktop desk;
        QVERIFY(desk.ready());
        FakeNotificationService notifications;
        QVERIFY(notifications.registerOn(desk.bus.connect()));
        AdminRun& supervisor = desk.launch({"--headless"});
        QTRY_VERIFY_WITH_TIMEOUT(StrayServers::portBusy(desk.inst.port), 30000);
        AdminRun& tray = desk.launch();
        std::optional<DBusMenu> menu = desk.menu();
        QVERIFY2(menu, qPrintable(tray.text()));
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().contains("Ferma il server del servizio…"), 15000);

        QNetworkAccessManager http;
        const auto ask = [&](const QByteArray& name) {
            QNetworkRequest join(QUrl(QStringLiteral("http://127.0.0.1:%1/richiesta").arg(desk.inst.port)));
            join.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
            QNetworkReply* reply = http.post(join, "nome=" + name);
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            reply->deleteLater();
        };
        ask("Anna");
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().contains("1 richiesta di accesso…"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(notifications.calls.size(), 1, 15000);
        // A poll of the supervisor's later than the one that brought the
        // request, and still nothing more.
        QVERIFY(!supervisor.waitForExit(6000));
        QCOMPARE(notifications.calls.size(), 1);

        tray.signal(SIGTERM);
        QVERIFY(tray.waitForExit());
        ask("Bruno");
        QTRY_COMPARE_WITH_TIMEOUT(notifications.calls.size(), 2, 30000);
        QVERIFY(notifications.calls.last().body.startsWith("2 persone"));
        supervisor.signal(SIGTERM);
        QVERIFY(supervisor.waitForExit());
    }

    // A service restarted (systemctl --user restart): the tray follows the
    // new supervisor once it listens, and never starts a server of its own.
    void trayFollowsARestartedService()
    {
        TrayDesktop desk;
        QVERIFY(desk.ready());
        AdminRun& first = desk.launch({"--headless"});
        QTRY_VERIFY_WITH_TIMEOUT(desk.inst.serverPid() > 0, 15000);
        AdminRun& tray = desk.launch();
        std::optional<DBusMenu> menu = desk.menu();
        QVERIFY2(menu, qPrintable(tray.text()));
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().contains("Ferma il server del servizio…"), 15000);

        first.signal(SIGTERM);
        QVERIFY(first.waitForExit());
        QTRY_VERIFY_WITH_TIMEOUT(!menu->lines().contains("Ferma il server del servizio…"), 15000);
        AdminRun& second = desk.launch({"--headless"});
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().contains("Ferma il server del servizio…") &&
                                     menu->lines().value(0).startsWith("(grey) Server avviato"),
                                 30000);
        const qint64 server = desk.inst.serverPid();
        QCOMPARE(parentOf(server), qint64(second.process.processId()));
        QVERIFY2(!second.text().contains("già in esecuzione"), qPrintable(second.text()));

        QVERIFY(menu->click("Riavvia"));
        QTRY_VERIFY_WITH_TIMEOUT(ended(server), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(desk.inst.serverPid() > 0, 15000);
        QCOMPARE(parentOf(desk.inst.serverPid()), qint64(second.process.processId()));

        tray.signal(SIGTERM);
        QVERIFY(tray.waitForExit());
        QCOMPARE(tray.process.exitCode(), 0);
        QVERIFY(second.process.state() != QProcess::NotRunning);
        second.signal(SIGTERM);
        QVERIFY(second.waitForExit());
        QCOMPARE(second.process.exitCode(), 0);
    }

    // "Ferma il server del servizio…" asks first; its first button stops the
    // supervisor, which ends with its server.
    void trayStopsTheServicesServer()
    {
        TrayDesktop desk;
        QVERIFY(desk.ready());
        AdminRun& supervisor = desk.launch({"--headless"});
        QTRY_VERIFY_WITH_TIMEOUT(desk.inst.serverPid() > 0, 15000);
        const qint64 pid = desk.inst.serverPid();
        AdminRun& tray = desk.launch();
        std::optional<DBusMenu> menu = desk.menu();
        QVERIFY2(menu, qPrintable(tray.text()));
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().contains("Ferma il server del servizio…"), 15000);
        // Closed without choosing, as "Annulla": nothing changes.
        QVERIFY(menu->click("Ferma il server del servizio…"));
        QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasQuestion(), 15000);
        desk.display.close(desk.display.questions());
        QTRY_VERIFY_WITH_TIMEOUT(!desk.display.hasQuestion(), 15000);
        QVERIFY(!supervisor.waitForExit(1000));
        QCOMPARE(desk.inst.serverPid(), pid);

        QVERIFY(menu->click("Ferma il server del servizio…"));
        QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasQuestion(), 15000);
        QVERIFY(supervisor.process.state() != QProcess::NotRunning);
        desk.display.tool("xdotool", {"windowactivate", "--sync", desk.display.questions().value(0), "key", "Return"});
        QVERIFY(supervisor.waitForExit());
        QCOMPARE(supervisor.process.exitCode(), 0);
        QVERIFY(ended(pid));
        QVERIFY(tray.process.state() != QProcess::NotRunning);
        tray.signal(SIGTERM);
        QVERIFY(tray.waitForExit());
        QCOMPARE(tray.process.exitCode(), 0);
    }

    void firstLaunchQuestionOnce()
    {
        TrayDesktop desk("");
        QVERIFY(desk.ready());
        AdminRun& first = desk.launch();
        QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasQuestion(), 30000);
        // Marked as asked before the answer.
        QCOMPARE(desk.inst.setting("primoAvvioFatto").toString(), QStringLiteral("true"));
        // Closed without choosing: "No". The panel opens whatever the answer.
        desk.display.close(desk.display.questions());
        QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasPanel(), 15000);
        QVERIFY(!QFileInfo::exists(desk.inst.config + "/autostart/TivoroAdmin.desktop"));
        std::optional<DBusMenu> menu = desk.menu();
        QVERIFY(menu);
        QVERIFY(menu->click("Esci (ferma il server)"));
        QVERIFY(first.waitForExit());
        QCOMPARE(first.process.exitCode(), 0);

        desk.watcher.forget();
        AdminRun& second = desk.launch();
        menu = desk.menu();
        QVERIFY2(menu, qPrintable(second.text()));
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().value(0).startsWith("(grey) Server avviato"), 30000);
        QVERIFY(!desk.display.hasQuestion());
        QVERIFY(!desk.display.hasPanel());
        second.signal(SIGTERM);
        QVERIFY(second.waitForExit());
    }

    // Without a tray the first launch asks before the panel window opens:
    // the question is never left under another window, and the panel comes
    // once it is answered.
    void firstLaunchWithoutTrayAsksBeforeThePanel()
    {
        TrayDesktop desk("", false);
        QVERIFY(desk.ready());
        AdminRun& run = desk.launch();
        QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasQuestion(), 30000);
        // The search for a tray ends while the question waits.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(desk.inst.support + "/Tivoro.log").contains("nessuna area di notifica"),
                                 30000);
        QCOMPARE(desk.inst.panelPrograms(), 0);
        QVERIFY(desk.display.hasQuestion());
        desk.display.close(desk.display.questions());
        QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasPanel(), 30000);
        QCOMPARE(int(desk.display.panels().size()), 1);
        desk.display.close(desk.display.panels());
        QVERIFY(run.waitForExit());
        QCOMPARE(run.process.exitCode(), 0);
    }

    // A quit while the first-launch question is open ends the program too.
    void sigtermWhileTheQuestionIsOpen()
    {
        TrayDesktop desk("");
        QVERIFY(desk.ready());
        AdminRun& run = desk.launch();
        QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasQuestion(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(desk.inst.serverPid() > 0, 15000);
        const qint64 pid = desk.inst.serverPid();
        run.signal(SIGTERM);
        QVERIFY(run.waitForExit());
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(ended(pid));
    }

    void sigtermStopsTheServerBeforeTheExit()
    {
        TrayDesktop desk;
        QVERIFY(desk.ready());
        AdminRun& run = desk.launch();
        QTRY_VERIFY_WITH_TIMEOUT(StrayServers::portBusy(desk.inst.port), 30000);
        const qint64 pid = desk.inst.serverPid();
        QVERIFY(pid > 0);
        run.signal(SIGTERM);
        QVERIFY(run.waitForExit());
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        // Already gone when the program ended, not reaped later by anyone.
        QVERIFY(ended(pid));
        const QByteArray log = readFile(desk.inst.support + "/Tivoro.log");
        QVERIFY(log.contains("] avvio del server da "));
    }

    // No tray: the panel window (the panel's own program) is the
    // application, its "Server" menu the tray's menu, driven from the
    // keyboard as a user would: Alt+S opens it on its first enabled item.
    void withoutTrayThePanelWindowCarriesTheMenu()
    {
        TrayDesktop desk("primoAvvioFatto=true\n", false);
        QVERIFY(desk.ready());
        AdminRun& run = desk.launch();
        QTRY_VERIFY_WITH_TIMEOUT(desk.inst.serverPid() > 0, 15000);
        const qint64 pid = desk.inst.serverPid();
        // After a few seconds of looking for a tray; one window only.
        QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasPanel(), 30000);
        QCOMPARE(int(desk.display.panels().size()), 1);
        const QString window = desk.display.panels().join(u'\n');
        // Chooses the first enabled item until the step shows: the window
        // may not have its menu yet, or not the changed one; a repeated
        // choice of the same item changes nothing.
        const auto chooseUntil = [&](const std::function<bool()>& done) {
            return QTest::qWaitFor(
                [&] {
                    desk.display.tool("xdotool", {"windowactivate", "--sync", window});
                    desk.display.tool("xdotool", {"key", "--window", window, "alt+s"});
                    desk.display.tool("xdotool", {"key", "Return"});
                    return QTest::qWaitFor(done, 3000);
                },
                60000);
        };

        // "Metti in pausa".
        QVERIFY(chooseUntil([&] { return ended(pid); }));
        QTRY_COMPARE_WITH_TIMEOUT(desk.inst.setting("inPausa").toString(), QStringLiteral("true"), 15000);
        // The menu came again, changed: its first enabled item is now
        // "Riprendi".
        QVERIFY(chooseUntil([&] { return desk.inst.serverPid() > 0; }));
        QCOMPARE(desk.inst.setting("inPausa").toString(), QStringLiteral("false"));
        const qint64 resumed = desk.inst.serverPid();

        // Another launch raises the same window and leaves.
        AdminRun& second = desk.launch();
        QVERIFY(second.waitForExit());
        QCOMPARE(second.process.exitCode(), 0);
        QCOMPARE(int(desk.display.panels().size()), 1);
        QCOMPARE(desk.display.panels().join(u'\n'), window);

        // Closing it ends the application through the quit path.
        desk.display.close(desk.display.panels());
        QVERIFY(run.waitForExit());
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(ended(resumed));
        QVERIFY(!StrayServers::portBusy(desk.inst.port));
    }

    void withoutDisplayRunsHeadless()
    {
        TrayDesktop desk;
        QVERIFY(desk.ready());
        auto run = std::make_unique<AdminRun>(desk.inst, desk.inst.environment({}, desk.bus.address));
        QTRY_VERIFY_WITH_TIMEOUT(run->text().contains("avvio del server da "), 30000);
        const QStringList lines = run->text().split(u'\n');
        QVERIFY2(lines.value(0).contains("funziona senza interfaccia"), qPrintable(run->text()));
        QCOMPARE(run->text().count("senza interfaccia"), 1);
        run->signal(SIGTERM);
        QVERIFY(run->waitForExit());
        QCOMPARE(run->process.exitCode(), 0);
    }

    void olderInstallation_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("headless");
        QTest::newRow("headless, no answer") << QStringList{"--headless"} << true;
        QTest::newRow("headless, -sostituisci") << QStringList{"--headless", "-sostituisci"} << true;
        QTest::newRow("tray, -sostituisci") << QStringList{"-sostituisci"} << false;
        QTest::newRow("tray, question closed") << QStringList{} << false;
    }
    void olderInstallation()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, headless);
        TrayDesktop desk("primoAvvioFatto=true\n", true, false);
        QVERIFY(desk.ready());
        const QString agent = desk.inst.home + "/Library/LaunchAgents/com.selvane.server.plist";
        writeFile(agent, "<plist/>");
        writeFile(desk.inst.support + "/server/server.py", "print('old')\n");
        writeFile(desk.inst.support + "/server/chiavi.json", "{}");
        const bool replace = arguments.contains("-sostituisci");

        AdminRun& run = desk.launch(arguments);
        if (replace) {
            QTRY_VERIFY_WITH_TIMEOUT(desk.inst.serverPid() > 0, 30000);
            QVERIFY(!QFileInfo::exists(agent));
            QVERIFY(QFileInfo::exists(agent + ".disattivato"));
            QVERIFY(QFileInfo::exists(desk.inst.support + "/dati/chiavi.json"));
            QVERIFY(!QFileInfo::exists(desk.inst.support + "/dati/server.py"));
            QVERIFY(QFileInfo::exists(desk.inst.config + "/autostart/TivoroAdmin.desktop"));
            QVERIFY(!desk.display.hasQuestion());
            run.signal(SIGTERM);
            QVERIFY(run.waitForExit());
            QCOMPARE(run.process.exitCode(), 0);
            return;
        }
        if (!headless) {
            QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasQuestion(), 30000);
            desk.display.close(desk.display.questions());
        }
        QVERIFY(run.waitForExit());
        QCOMPARE(run.process.exitCode(), headless ? 1 : 0);
        if (headless) {
            QVERIFY2(run.text().contains("Sostituire il server installato con lo script?"), qPrintable(run.text()));
            QVERIFY(run.text().contains("TivoroAdmin --headless -sostituisci"));
        }
        // Nothing started, nothing taken over: the question comes again.
        QVERIFY(!run.text().contains("avvio del server da"));
        QVERIFY(QFileInfo::exists(agent));
        QVERIFY(!QFileInfo::exists(desk.inst.support + "/dati"));
        QVERIFY(!readFile(desk.inst.support + "/../../Logs/Tivoro.log").contains("avvio del server"));
    }
};

QTEST_GUILESS_MAIN(TrayAppTest)
#include "TrayAppTest.moc"
