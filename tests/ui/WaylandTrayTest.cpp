#include "IconOnScreen.h"
#include "TrayDesktop.h"
#include "WaylandDesktop.h"

#include <QDeadlineTimer>

// The real TivoroAdmin on a Wayland desktop with no X server at all: sway
// with waybar's tray, and sway alone, as a desktop without a tray. The
// pictures go to $TIVORO_SCREENSHOTS_DIR, or to docs/ in the build folder.
class WaylandTrayTest : public QObject {
    Q_OBJECT

    static QString out(const QString& name)
    {
        QString dir = qEnvironmentVariable("TIVORO_SCREENSHOTS_DIR");
        if (dir.isEmpty())
            dir = QStringLiteral(TIVORO_BINARY_DIR "/docs");
        QDir().mkpath(dir);
        return dir + u'/' + name;
    }

    static QProcessEnvironment environment(const TrayInstallation& inst, const WaylandDesktop& desk)
    {
        QProcessEnvironment env = inst.environment(QString(), desk.bus.address);
        desk.enter(env);
        return env;
    }

    static bool ended(qint64 pid) { return pid <= 0 || ::kill(pid_t(pid), 0) != 0; }

private slots:
    void trayOfWaybar()
    {
        WaylandDesktop desk(true);
        QVERIFY(desk.ready());
        TrayInstallation inst;
        AdminRun run(inst, environment(inst, desk));

        // The item as waybar's tray knows it.
        const auto items = [&] {
            return busProperty(desk.testBus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
                .toStringList();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(!items().isEmpty(), qPrintable(run.text()), 60000);
        const QString service = items().constFirst().section(u'/', 0, 0);
        const QString itemPath = u'/' + items().constFirst().section(u'/', 1);
        const QVariant menuPath = busProperty(desk.testBus, service, itemPath, "org.kde.StatusNotifierItem", "Menu");
        QVERIFY(menuPath.isValid());
        DBusMenu menu(desk.testBus, service, qdbus_cast<QDBusObjectPath>(menuPath).path());
        QTRY_VERIFY_WITH_TIMEOUT(menu.lines().value(0).startsWith("(grey) Server avviato · "), 30000);

        // waybar draws it in its bar.
        std::optional<QPoint> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = findIcon(desk.screenshot(), 30)).has_value(), 30000);

        // The menu as the tray shows it on a right click drives the server.
        const qint64 pid = inst.serverPid();
        QVERIFY(pid > 0);
        QVERIFY(menu.click("Metti in pausa"));
        QTRY_VERIFY_WITH_TIMEOUT(ended(pid), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(menu.lines().value(0), QStringLiteral("(grey) Server in pausa"), 15000);
        QVERIFY(menu.click("Riprendi"));
        QTRY_VERIFY_WITH_TIMEOUT(menu.lines().value(0).startsWith("(grey) Server avviato · "), 30000);

        // A left click: waybar asks the item to activate. A small window
        // of our own tells the state and holds the commands; no menu comes
        // up as a window, and the panel's web engine does not start.
        QDBusMessage activate = QDBusMessage::createMethodCall(service, itemPath, "org.kde.StatusNotifierItem",
                                                               "Activate");
        activate << icon->x() << icon->y();
        QCOMPARE(desk.testBus.call(activate, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY2_WITH_TIMEOUT(desk.windowTitles().contains("Stato del server"),
                                  qPrintable(desk.windowTitles().join(", ")), 60000);
        QCOMPARE(desk.windowTitles(), QStringList{"Stato del server"});
        QCOMPARE(inst.panelPrograms(), 0);
        QTest::qWait(500); // only for the picture: the window draws itself
        QVERIFY(desk.screenshot().save(out("wayland-area-di-notifica.png")));

        // The page is there when asked for.
        QVERIFY(menu.click("Apri Tivoro Admin"));
        QTRY_VERIFY2_WITH_TIMEOUT(desk.windowTitles().contains("Tivoro Admin"),
                                  qPrintable(desk.windowTitles().join(", ")), 60000);
        QCOMPARE(inst.panelPrograms(), 1);

        // The uninstall question comes up as a window of its own on this
        // compositor too, with every item it would remove, and Escape
        // answers "Annulla": the server goes on and nothing is gone.
        const qint64 titledBefore = desk.windowTitles().count("Tivoro Admin");
        QVERIFY(menu.click("Disinstalla…"));
        QTRY_VERIFY2_WITH_TIMEOUT(desk.windowTitles().count("Tivoro Admin") == titledBefore + 1,
                                  qPrintable(desk.windowTitles().join(", ")), 60000);
        QTest::qWait(500); // only for the picture: the question draws itself
        QVERIFY(desk.screenshot().save(out("wayland-disinstalla.png")));
        // The key goes to the focused window: the question is focused by
        // its program's pid first (the panel window has the same title but
        // a process of its own). wtype's first key can come before the
        // compositor has taken its keyboard, so it waits a moment first,
        // and the question is asked again until it has gone.
        const QString question = QStringLiteral("[pid=%1 title=\"^Tivoro Admin$\"]").arg(run.process.processId());
        const auto gone = [&] { return desk.windowTitles().count("Tivoro Admin") == titledBefore; };
        const QDeadlineTimer answerDeadline(60000);
        while (!gone() && !answerDeadline.hasExpired()) {
            desk.swaymsg({question, QStringLiteral("focus")});
            QProcess escape;
            desk.startTool(escape, "wtype", {"-s", "300", "-k", "Escape"});
            escape.waitForFinished(30000);
            QTest::qWaitFor(gone, 2000);
        }
        QVERIFY2(gone(), qPrintable(desk.windowTitles().join(", ")));
        QVERIFY(QFileInfo(inst.support).isDir());
        QVERIFY(!ended(inst.serverPid()));

        QVERIFY(menu.click("Esci (ferma il server)"));
        QVERIFY(run.waitForExit());
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(inst.serverPid() <= 0);
    }

    // No tray on the desktop: the panel window carries the menu, and
    // closing it ends the program.
    void withoutTray()
    {
        WaylandDesktop desk(false);
        QVERIFY(desk.ready());
        TrayInstallation inst;
        AdminRun run(inst, environment(inst, desk));
        QTRY_VERIFY2_WITH_TIMEOUT(desk.windowTitles().contains("Tivoro Admin"), qPrintable(run.text()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(StrayServers::portBusy(inst.port), 30000);
        const qint64 pid = inst.serverPid();

        // The menu bar's "Server" menu, by its keyboard shortcut.
        QTest::qWait(2000); // only for the picture: a poll shows the server running
        const QRect menuArea(0, 50, 300, 220);
        const QImage before = desk.screenshot();
        QProcess keys;
        desk.startTool(keys, "wtype", {"-s", "500", "-M", "alt", "-s", "200", "s", "-s", "200", "-m", "alt", "-s", "60000"});
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT((shot = desk.screenshot()).copy(menuArea) != before.copy(menuArea), 30000);
        QTest::qWait(300); // the menu's own drawing settles
        QVERIFY(desk.screenshot().copy(0, 0, 700, 420).save(out("wayland-senza-area-di-notifica.png")));
        keys.kill();
        keys.waitForFinished();

        desk.swaymsg({"[title=\"^Tivoro Admin$\"]", "kill"});
        QVERIFY(run.waitForExit());
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(ended(pid));
    }
};

QTEST_MAIN(WaylandTrayTest)
#include "WaylandTrayTest.moc"
