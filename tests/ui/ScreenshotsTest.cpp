/*
 * Saves pictures of the running program, and a strip of its icons, as PNG files. The icon strip is
 * painted straight from MenuIcon without a desktop; each of the other slots builds its own
 * TrayDesktop, launches the program on it and ends it with SIGTERM. For the menu pictures the
 * panel starts before the program, and the menu is read over D-Bus until it shows the expected
 * lines. Only then does shootMenu look for the icon in a picture of the screen and click on it, so
 * the text is known to be right before the pixels are saved.
 */
#include "IconOnScreen.h"
#include "TrayDesktop.h"
#include "ui/MenuIcon.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QUrlQuery>

// The pictures the README shows, made by the real program on a desktop
// with a real tray host (lxqt-panel). They go to $TIVORO_SCREENSHOTS_DIR,
// or to docs/ in the build folder.
class ScreenshotsTest : public QObject {
    Q_OBJECT

    static QString out(const QString& name)
    {
        QString dir = qEnvironmentVariable("TIVORO_SCREENSHOTS_DIR");
        // An unset variable and an empty one both lead to the build folder.
        if (dir.isEmpty())
            dir = QStringLiteral(TIVORO_BINARY_DIR "/docs");
        // Missing parent folders are created too, and a folder that exists already is no error.
        // Without this the later save would fail on a fresh build folder.
        QDir().mkpath(dir);
        return dir + u'/' + name;
    }

    static QImage screen(const VirtualDisplay& display)
    {
        // The process id keeps two runs at the same time from overwriting each other's picture.
        const QString file = QDir::temp().filePath(QStringLiteral("tivoro-shot-%1.png").arg(QCoreApplication::applicationPid()));
        display.tool("import", {"-window", "root", file});
        // The pixels are loaded here, so the file can go before the image is returned. If there is
        // no readable file the image is null.
        QImage image(file);
        QFile::remove(file);
        return image;
    }

    // A real tray host (lxqt-panel) on the desktop, up once its watcher is
    // on the bus.
    static bool startPanel(TrayDesktop& desk, QProcess& panel)
    {
        const QString panelConfig = "[General]\npanels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\n"
                                    "desktop=0\nbackground-color=#dcdcdc\nfont-color=#202020\n\n"
                                    "[statusnotifier]\ntype=statusnotifier\n";
        // Both copies hold the same text and are written before the start, so it makes no
        // difference which of the two folders the panel reads.
        writeFile(desk.inst.config + "/lxqt/panel.conf", panelConfig.toUtf8());
        writeFile(desk.inst.home + "/.config/lxqt/panel.conf", panelConfig.toUtf8());
        QProcessEnvironment env = desk.inst.environment(desk.display.name, desk.bus.address);
        // If this stayed set, Qt would load the platform plugin it names, while the panel has to
        // draw a real window on the virtual display.
        env.remove("QT_QPA_PLATFORM");
        panel.setProcessEnvironment(env);
        panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        panel.setStandardOutputFile(QProcess::nullDevice());
        panel.start("lxqt-panel", {});
        if (!panel.waitForStarted())
            return false;
        // A started process is not enough: a tray item can only be registered once the watcher's
        // name is on the bus. The event loop runs during the wait, and false comes back after 30
        // seconds.
        return QTest::qWaitFor(
            [&] { return desk.testBus.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value(); },
            30000);
    }

    // The menu of the item that the panel shows, as a tray host reads it.
    static std::optional<DBusMenu> panelMenu(TrayDesktop& desk)
    {
        // Asks the watcher again on each call, so the wait below sees an item that registers late.
        const auto items = [&] {
            return busProperty(desk.testBus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
                .toStringList();
        };
        if (!QTest::qWaitFor([&] { return !items().isEmpty(); }, 30000))
            return std::nullopt;
        // An entry may carry a path after the bus name: ":1.42/StatusNotifierItem" gives ":1.42",
        // and an entry without a slash stays whole. Only the first entry is used, so the program's
        // icon has to be the first one on this desktop.
        const QString service = items().constFirst().section(u'/', 0, 0);
        const QVariant menuPath =
            busProperty(desk.testBus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu");
        return DBusMenu(desk.testBus, service, qdbus_cast<QDBusObjectPath>(menuPath).path());
    }

    // Opens the icon's menu with a right click and saves it with the icon.
    static void shootMenu(TrayDesktop& desk, const QString& name, QSize size = QSize(420, 360))
    {
        // The QTRY and QVERIFY macros below return from this helper only, not from the slot that
        // called it. Callers therefore check currentTestFailed() afterwards.
        std::optional<QPoint> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = findIcon(screen(desk.display))).has_value(), 30000);
        // Taken before the click, as the state without a menu that later pictures are compared
        // with.
        const QImage before = screen(desk.display);
        desk.display.tool("xdotool", {"mousemove", QString::number(icon->x()), QString::number(icon->y()), "click", "3"});
        // The menu is open once the area below the icon has changed.
        const QRect below(std::max(0, icon->x() - 10), icon->y() + 24, 300, 260);
        QImage shot;
        // Each try takes a new picture and keeps it in shot. Where the rectangle reaches past the
        // screen, copy() fills in the same transparent pixels on both sides, so that part never
        // counts as a change.
        QTRY_VERIFY_WITH_TIMEOUT((shot = screen(desk.display)).copy(below) != before.copy(below), 15000);
        QTest::qWait(300); // the menu's own drawing settles
        shot = screen(desk.display);
        // Starts 40 pixels left of the icon, or at the screen's edge, and is cut at the other
        // edges. With the icon at x 1000 on a screen 1280 wide, the area starts at 960 and shrinks
        // from 420 to 320 pixels.
        const QRect area = QRect(QPoint(std::max(0, icon->x() - 40), 0), size).intersected(shot.rect());
        QVERIFY(shot.copy(area).save(out(name)));
        // Closes the menu again, since a later call on the same desktop needs a first picture
        // without it.
        desk.display.tool("xdotool", {"key", "Escape"});
    }

private slots:
    void iconStates()
    {
        using Phase = ServerStatus::Phase;
        const QList<std::pair<Phase, bool>> states{
            {Phase::stopped, false}, {Phase::starting, false}, {Phase::running, false}, {Phase::running, true}};
        // At 2x over a light and a dark bar, as in the two looks of a tray.
        const QList<QColor> bars{QColor(236, 236, 236), QColor(40, 40, 40)};
        // Each cell is 56 by 48 pixels for an icon of 40 by 36, with 8 pixels before the first: 4
        // * 56 + 8 = 232 wide and 2 * 48 = 96 high. The new image's pixels are undefined until the
        // two row fills have covered them.
        QImage strip(QSize(states.size() * 56 + 8, bars.size() * 48), QImage::Format_ARGB32);
        // Declared after the strip, so that a failed comparison in the loop, which returns at
        // once, destroys the painter before the image it paints on.
        QPainter p(&strip);
        for (qsizetype row = 0; row < bars.size(); ++row) {
            p.fillRect(QRect(0, int(row) * 48, strip.width(), 48), bars[row]);
            for (qsizetype i = 0; i < states.size(); ++i) {
                const QImage icon = MenuIcon::image(states[i].first, states[i].second, 2.0);
                QCOMPARE(icon.size(), QSize(40, 36));
                // Drawn pixel for pixel: the image's scale is undone here.
                QImage pixels = icon;
                // At a ratio of 2 the painter would draw the icon at 20 by 18 and lose half the
                // detail in each direction.
                pixels.setDevicePixelRatio(1.0);
                p.drawImage(QPoint(8 + int(i) * 56, int(row) * 48 + 6), pixels);
            }
        }
        p.end();
        QVERIFY(strip.save(out("icona-stati.png")));
    }

    void menuWithARequestWaiting()
    {
        // With this setting the first-launch question does not come up and cover the picture.
        TrayDesktop desk("primoAvvioFatto=true\n", false);
        QVERIFY(desk.ready());
        QProcess panel;
        QVERIFY(startPanel(desk, panel));

        AdminRun& run = desk.launch();
        // The request can only be posted once something listens on the port.
        QTRY_VERIFY_WITH_TIMEOUT(StrayServers::portBusy(desk.inst.port), 30000);
        QNetworkAccessManager http;
        QNetworkRequest ask(QUrl(QStringLiteral("http://127.0.0.1:%1/richiesta").arg(desk.inst.port)));
        ask.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply* reply = http.post(ask, QByteArray("nome=Giulia"));
        // The transfer needs the event loop, which this wait keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);

        // The item as the panel knows it, and its menu once the request shows.
        std::optional<DBusMenu> menu = panelMenu(desk);
        QVERIFY(menu);
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().contains("1 richiesta di accesso…"), 30000);
        QVERIFY(menu->lines().value(0).startsWith("(grey) Server avviato"));
        shootMenu(desk, "menu.png");
        // A failure inside shootMenu ends only that function; without this check the slot would
        // carry on.
        if (QTest::currentTestFailed())
            return;

        run.signal(SIGTERM);
        QVERIFY(run.waitForExit());
        // Waiting for the end matters, because destroying a QProcess that still runs kills it with
        // a warning.
        panel.terminate();
        panel.waitForFinished();
    }

    // The tray beside the service: joined, and after the service's end.
    void menuWhileJoinedToTheService()
    {
        TrayDesktop desk("primoAvvioFatto=true\n", false);
        QVERIFY(desk.ready());
        QProcess panel;
        QVERIFY(startPanel(desk, panel));
        AdminRun& service = desk.launch({"--headless"});
        // The headless process must hold the port before the second launch, which then joins it
        // instead of starting a server of its own.
        QTRY_VERIFY_WITH_TIMEOUT(StrayServers::portBusy(desk.inst.port), 30000);
        AdminRun& tray = desk.launch();
        std::optional<DBusMenu> menu = panelMenu(desk);
        QVERIFY2(menu, qPrintable(tray.text()));
        // Both lines are checked in one try, so the picture shows the joined state and the running
        // server together.
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().contains("Esci (il servizio resta acceso)") &&
                                     menu->lines().value(0).startsWith("(grey) Server avviato"),
                                 30000);
        shootMenu(desk, "menu-servizio.png", QSize(480, 360));
        if (QTest::currentTestFailed())
            return;

        service.signal(SIGTERM);
        QVERIFY(service.waitForExit());
        // The tray outlives the service, so the same menu object can be read again. The whole line
        // is compared here, as nothing may follow the text.
        QTRY_VERIFY_WITH_TIMEOUT(menu->lines().value(0) == "(grey) Server fermo", 15000);
        shootMenu(desk, "menu-servizio-fermo.png", QSize(480, 360));
        if (QTest::currentTestFailed())
            return;

        tray.signal(SIGTERM);
        QVERIFY(tray.waitForExit());
        panel.terminate();
        panel.waitForFinished();
    }

    void firstLaunchQuestion()
    {
        // Empty settings make this a first launch, which brings up the question.
        TrayDesktop desk("");
        QVERIFY(desk.ready());
        AdminRun& run = desk.launch();
        QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasQuestion(), 30000);
        const QString id = desk.display.questions().value(0);
        QTest::qWait(300); // drawn
        const QString file = out("primo-avvio.png");
        // A picture left by an earlier run would otherwise satisfy the check below even if the
        // capture failed.
        QFile::remove(file);
        desk.display.tool("import", {"-window", id, "-frame", file});
        QVERIFY(!QImage(file).isNull());
        // The question is closed before the signal, so the program is not asked to end while it
        // still waits for an answer.
        desk.display.close(desk.display.questions());
        run.signal(SIGTERM);
        QVERIFY(run.waitForExit());
    }

    void panelWithoutTray()
    {
        // No tray host is started here, and the program shows its panel window instead of an icon.
        TrayDesktop desk("primoAvvioFatto=true\n", false);
        QVERIFY(desk.ready());
        AdminRun& run = desk.launch();
        QTRY_VERIFY_WITH_TIMEOUT(desk.display.hasPanel(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(StrayServers::portBusy(desk.inst.port), 30000);
        const QString id = desk.display.panels().value(0);
        // Opens the "Server" menu with its keyboard shortcut.
        desk.display.tool("xdotool", {"windowactivate", "--sync", id});
        // Only for the picture: by then a poll has most likely shown the
        // server running.
        QTest::qWait(1500);
        // This area and the saved one are counted from the screen's top left corner, so the window
        // has to lie there.
        const QRect menuArea(0, 40, 300, 200);
        const QImage before = screen(desk.display);
        desk.display.tool("xdotool", {"key", "alt+s"});
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT((shot = screen(desk.display)).copy(menuArea) != before.copy(menuArea), 15000);
        QTest::qWait(300);
        shot = screen(desk.display);
        QVERIFY(shot.copy(0, 0, 700, 420).save(out("senza-area-di-notifica.png")));
        desk.display.tool("xdotool", {"key", "Escape"});
        run.signal(SIGTERM);
        QVERIFY(run.waitForExit());
    }
};

QTEST_MAIN(ScreenshotsTest)
#include "ScreenshotsTest.moc"
