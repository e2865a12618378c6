/*
 * Checks how the program starts, takes over an older installation, asks its first-launch question,
 * reopens, quits and drops back to being only an icon. Tests with a delegate call its application
 * callbacks by hand, in place of a desktop, and compare what the UiRig recorded: questions, opened
 * windows, presence calls and polls. Settings, scripted answers and server behaviour have to be
 * set before the call that reads them. Quitting is a two-step exchange, in which the delegate
 * either allows it at once or calls back when the server's processes are gone.
 */
#include "UiRig.h"
#include "ui/FirstLaunch.h"
#include "ui/MenuContent.h"
#include "ui/ServerAppDelegate.h"
#include "ui/WindowPresencePolicy.h"

namespace {
using Policy = WindowPresence::Mode;

// For tests in which the open windows play no part; the delegate still needs a source for the
// list.
QList<WindowPresencePolicy::Window> noWindows()
{
    return {};
}
} // namespace

// The delegate works on the rig's server and model, so a test that replaces either one does so
// before it creates the delegate.
class ServerAppDelegateTest : public QObject {
    Q_OBJECT

private slots:
    // A pause changes only whether the server starts. The question depends on the other setting
    // alone.
    void launchSequence_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("asked");
        QTest::newRow("first launch") << false << false;
        QTest::newRow("paused, first launch") << true << false;
        QTest::newRow("second launch") << false << true;
    }
    void launchSequence()
    {
        QFETCH(bool, paused);
        QFETCH(bool, asked);
        UiRig rig;
        rig.inst.defaults.setBoolean("inPausa", paused);
        rig.inst.defaults.setBoolean("primoAvvioFatto", asked);
        // Replaces the rig's model after the settings are written, so that the new one is built
        // with them in place.
        rig.model = std::make_unique<ServerStatus>(*rig.server, PanelClient::forPort(rig.panel.port()), rig.services,
                                                uiTimings());
        rig.recordOpenedWindows();
        // Answers are button indexes counted from 0, so 1 is "No" in the first-launch question.
        rig.alerts.answer = 1;
        // The script folder's data are taken over before the first start.
        writeFile(rig.server->folders().support + "/server/chiavi.json", "{}");
        ServerAppDelegate delegate(*rig.server, *rig.model, rig.services, {}, noWindows);
        const int pollsBefore = rig.polls();

        QVERIFY(delegate.applicationDidFinishLaunching());
        // Only the first two calls are compared, because on a first launch the question adds
        // "front" after them.
        QCOMPARE(rig.presence.calls.mid(0, 2), (QStringList{"keepRunning:Il server Tivoro è acceso", "iconOnly"}));
        QVERIFY(QFileInfo::exists(rig.server->folders().data + "/chiavi.json"));
        QCOMPARE(rig.server->childRunning(), !paused);
        if (!paused)
            QCOMPARE(rig.model->phase(), ServerStatus::Phase::starting);
        // The first poll runs at once, whether or not the server started.
        QTRY_VERIFY(rig.polls() > pollsBefore);
        QCOMPARE(rig.alerts.asked.size(), asked ? 0 : 1);
        // The panel opens after the question although the answer was "No"; the answer decides only
        // about starting at login.
        QCOMPARE(rig.opened, asked ? QStringList() : QStringList{"pannello"});
        QVERIFY(!delegate.applicationShouldTerminateAfterLastWindowClosed());
    }

    // After the launch's start the model polls as after a start command:
    // the server shows as running at the first answer, not at the next
    // regular poll (an hour away here).
    void followUpPollsAfterTheLaunch()
    {
        UiRig rig;
        rig.inst.defaults.setBoolean("primoAvvioFatto", true);
        // An answer of 503 counts as a poll but not as a running server, so the phase has to stay
        // at starting.
        rig.panel.answer("/pannello/api/stato", 503);
        ServerAppDelegate delegate(*rig.server, *rig.model, rig.services, {}, noWindows);
        QVERIFY(delegate.applicationDidFinishLaunching());
        // The second poll is the one that matters: the first comes with the launch itself, and the
        // regular interval is too long to bring another.
        QTRY_VERIFY(rig.polls() >= 2);
        QCOMPARE(rig.model->phase(), ServerStatus::Phase::starting);
        rig.panel.answer("/pannello/api/stato", 200, R"({"macchina":"banco"})");
        QTRY_COMPARE(rig.model->phase(), ServerStatus::Phase::running);
    }

    void olderInstallation_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("replaced");
        // The -1 is not a button: with this argument no question is asked, so the answer goes
        // unused.
        QTest::newRow("-sostituisci, no question") << QStringList{"-sostituisci"} << -1 << true;
        QTest::newRow("Sostituisci") << QStringList{} << 0 << true;
        QTest::newRow("Esci") << QStringList{} << 1 << false;
    }
    void olderInstallation()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, answer);
        QFETCH(bool, replaced);
        UiRig rig(false);
        // Keeps the first-launch question out, so that the number of questions below counts only
        // the one about replacing.
        rig.inst.defaults.setBoolean("primoAvvioFatto", true);
        const QString agent = rig.server->legacyAgentPath();
        // The agent file makes this look like an installation by the script, and inviti.json is
        // the data that a replacement has to bring along.
        writeFile(agent, "<plist/>");
        writeFile(rig.server->folders().support + "/server/inviti.json", "[]");
        rig.alerts.answer = answer;
        ServerAppDelegate delegate(*rig.server, *rig.model, rig.services, arguments, noWindows);
        // The tray's menu is live while the question waits: choosing
        // "Riprendi", "Disinstalla…" or "Esci" then must do nothing, or the
        // server would make its own data before the old ones are copied.
        int quits = 0;
        // Shares the model and server with the delegate, so an action that got through would show
        // in them. Its quit callback only counts.
        MenuContent menu(*rig.model, *rig.server, rig.services, [](const QString&) {}, [&] { ++quits; });
        bool startedDuringQuestion = false;
        // Runs while the question is open, before the answer is returned. In the row without a
        // question it never runs, and the flag keeps its false.
        rig.alerts.onAsk = [&] {
            for (MenuItem::Action a : {MenuItem::Action::resume, MenuItem::Action::uninstall, MenuItem::Action::quit})
                menu.trigger(a);
            // A data folder would be a sign of a start even if the child had already ended.
            startedDuringQuestion = rig.server->childRunning() || QFileInfo::exists(rig.server->folders().data);
        };

        // False means that the user chose to quit, and the launch goes no further.
        QCOMPARE(delegate.applicationDidFinishLaunching(), replaced);
        QVERIFY(!startedDuringQuestion);
        QCOMPARE(quits, 0);
        const bool asked = arguments.isEmpty();
        QCOMPARE(rig.alerts.asked.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(rig.alerts.asked[0].message, QStringLiteral("Sostituire il server installato con lo script?"));
            QCOMPARE(rig.alerts.asked[0].buttons, (QStringList{"Sostituisci", "Esci"}));
        }
        // The agent's file is either at its old path or at the disabled one. "Esci" leaves the
        // older installation as it was: no boot-out, no login item and no copied data.
        QCOMPARE(QFileInfo::exists(agent), !replaced);
        QCOMPARE(QFileInfo::exists(rig.server->disabledAgentPath()), replaced);
        QCOMPARE(rig.inst.launchAgents.bootedOut.size(), replaced ? 1 : 0);
        QCOMPARE(rig.inst.loginItem.registerCalls, replaced ? 1 : 0);
        QCOMPARE(QFileInfo::exists(rig.server->folders().data + "/inviti.json"), replaced);
        // Quitting at the question starts nothing.
        QCOMPARE(rig.server->childRunning(), replaced);
    }

    void firstLaunchOnce()
    {
        UiRig rig;
        rig.recordOpenedWindows();
        bool markedBeforeAsking = false;
        // The setting is already stored while the question is open, so ending the program at that
        // point does not bring the question back at the next launch.
        rig.alerts.onAsk = [&] { markedBeforeAsking = rig.inst.defaults.boolean("primoAvvioFatto"); };
        rig.alerts.answer = 0;
        FirstLaunch::run(rig.inst.defaults, rig.alerts, rig.presence, rig.texts, *rig.model);
        QVERIFY(markedBeforeAsking);
        QCOMPARE(rig.alerts.asked.size(), 1);
        QCOMPARE(rig.alerts.asked[0].message, QStringLiteral("Avviare Tivoro Admin all'accesso?"));
        QCOMPARE(rig.alerts.asked[0].informative,
                 QStringLiteral("Così il server è sempre pronto: resta come icona nell'area di notifica (verde acceso, "
                                "rosso in pausa). Puoi cambiarlo dal menù dell'icona."));
        QCOMPARE(rig.alerts.asked[0].buttons, (QStringList{"Sì, avvialo all'accesso", "No"}));
        QCOMPARE(rig.presence.calls, QStringList{"front"});
        QCOMPARE(rig.inst.loginItem.registerCalls, 1);
        QCOMPARE(rig.opened, QStringList{"pannello"});

        // The stored setting makes the second run do nothing: no question, and no second opening
        // of the panel.
        FirstLaunch::run(rig.inst.defaults, rig.alerts, rig.presence, rig.texts, *rig.model);
        QCOMPARE(rig.alerts.asked.size(), 1);
        QCOMPARE(rig.opened, QStringList{"pannello"});

        // Deleting the setting brings it back; "No" leaves login alone.
        rig.inst.defaults.remove("primoAvvioFatto");
        rig.alerts.answer = 1;
        // Takes the recorder away, so this run also has to get through with nothing set to open
        // windows.
        WindowOpener::set({});
        FirstLaunch::run(rig.inst.defaults, rig.alerts, rig.presence, rig.texts, *rig.model);
        QCOMPARE(rig.alerts.asked.size(), 2);
        // The counter covers the whole test: still 1 means that "No" added no registration to the
        // one from the first run.
        QCOMPARE(rig.inst.loginItem.registerCalls, 1);
    }

    void reopen()
    {
        UiRig rig;
        ServerAppDelegate delegate(*rig.server, *rig.model, rig.services, {}, noWindows);
        // Before the icon has appeared nothing opens.
        QVERIFY(delegate.applicationShouldHandleReopen(false));
        // From here on there is something that can open windows, which the call above had to do
        // without.
        rig.recordOpenedWindows();
        // The argument tells whether windows are visible. With true nothing more opens, with false
        // the panel does; the return value is true either way.
        QVERIFY(delegate.applicationShouldHandleReopen(true));
        QVERIFY(rig.opened.isEmpty());
        QVERIFY(delegate.applicationShouldHandleReopen(false));
        QCOMPARE(rig.opened, QStringList{"pannello"});
    }

    void quitWaitsForTheServer()
    {
        UiRig rig;
        ServerAppDelegate delegate(*rig.server, *rig.model, rig.services, {}, noWindows);
        int replies = 0;
        // With no server running the quit is allowed at once, and the callback stays unused:
        // replies is still 0 further down, after the second request as well.
        QCOMPARE(delegate.applicationShouldTerminate([&] { ++replies; }),
                 ServerAppDelegate::TerminateReply::terminateNow);

        // A server that takes its time over SIGTERM: the reply comes once it
        // has ended, and the event loop runs meanwhile.
        rig.inst.behave("ignore-term");
        rig.server->start();
        QVERIFY(rig.server->childRunning());
        bool runningAtReply = true;
        QCOMPARE(delegate.applicationShouldTerminate([&] {
            ++replies;
            // Recorded inside the callback, because a check after the wait could not tell whether
            // the server ended before the reply or after it.
            runningAtReply = rig.server->childRunning();
        }),
                 ServerAppDelegate::TerminateReply::terminateLater);
        // The callback must not come from within the call itself, only later from the event loop.
        QCOMPARE(replies, 0);
        QTRY_COMPARE_WITH_TIMEOUT(replies, 1, 15000);
        QVERIFY(!runningAtReply);
    }

    // Paused, while a worker that the server forked still ignores its
    // SIGTERM: a quit then waits until the worker has been killed, instead
    // of leaving it behind with the port.
    void quitAfterAPauseWaitsForWhatTheServerForked()
    {
        UiRig rig;
        ServerAppDelegate delegate(*rig.server, *rig.model, rig.services, {}, noWindows);
        rig.inst.behave("fork-serve ignore-term");
        rig.server->start();
        QVERIFY2(rig.server->childRunning(), qPrintable(rig.server->problem()));
        const ServerFolders f = rig.inst.folders();
        // Both waits are needed before the pause: the SIGTERM has to meet a worker that already
        // exists, and its id has to be noted while it can still be listed.
        QTRY_COMPARE_WITH_TIMEOUT(rig.inst.readyCount(f), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.inst.workerIds(f).size(), 1, 20000);
        const qint64 worker = rig.inst.workerIds(f).first();

        rig.model->pause();
        QTRY_VERIFY(!rig.server->childRunning());
        // This is the state the test is about: the server's own process has ended and the worker
        // has not. Looking at childRunning() alone would allow the quit at once.
        QVERIFY(processLiving(worker));
        int replies = 0;
        bool workerAtReply = true;
        QCOMPARE(delegate.applicationShouldTerminate([&] {
            ++replies;
            workerAtReply = processLiving(worker);
        }),
                 ServerAppDelegate::TerminateReply::terminateLater);
        QTRY_COMPARE_WITH_TIMEOUT(replies, 1, 15000);
        QVERIFY(!workerAtReply);
    }

    // A quit while the start waits for the port: it comes at once, no child
    // running, and the launch never follows, also once the port is free.
    void quitWhileTheStartWaitsForThePort()
    {
        using namespace std::chrono_literals;
        // Port 0 lets the system choose a free port, which this socket then keeps taken so that
        // the start has to wait.
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress::LocalHost, 0));
        UiRig rig;
        Timings t = uiTimings();
        // 20 probes 50 ms apart make a wait of 1000 ms. The test later waits 1500 ms, so a launch
        // that was still pending would show by then.
        t.portWaitInterval = 50ms;
        t.portWaitProbes = 20;
        // The old model was built on the old server, so it has to go before the next line destroys
        // that server.
        rig.model.reset();
        rig.server = std::make_unique<EmbeddedServer>(rig.inst.folders(true), rig.services, holder->serverPort(), t);
        rig.model = std::make_unique<ServerStatus>(*rig.server, PanelClient::forPort(rig.panel.port()), rig.services, t);
        ServerAppDelegate delegate(*rig.server, *rig.model, rig.services, {}, noWindows);
        // Connected before the start, so that no launch goes uncounted.
        QSignalSpy launched(rig.server.get(), &EmbeddedServer::launched);
        rig.server->start();
        // Makes sure the quit really meets a waiting start, not one that has launched or given up
        // already.
        QVERIFY(rig.server->launchPending());
        QCOMPARE(delegate.applicationShouldTerminate({}), ServerAppDelegate::TerminateReply::terminateNow);
        // With the port free, a probe that had not been called off would now succeed and launch
        // the server.
        holder.reset();
        // Longer than the whole wait that was called off.
        QTest::qWait(int(t.portWaitProbes * t.portWaitInterval.count()) + 500);
        QCOMPARE(launched.size(), 0);
        QVERIFY(!rig.server->childRunning());
    }

    void presenceFollowsWindows_data()
    {
        QTest::addColumn<QList<int>>("windows");  // 0 hidden, 1 visible untitled, 2 visible titled; first closes
        QTest::addColumn<bool>("hidden");
        QTest::newRow("only the closing window") << QList<int>{2} << true;
        QTest::newRow("log window stays open") << QList<int>{2, 2} << false;
        QTest::newRow("others hidden") << QList<int>{2, 0, 0} << true;
        QTest::newRow("only untitled ones") << QList<int>{2, 1, 1} << true;
        // An untitled window before a titled one must not end the search early.
        QTest::newRow("untitled before titled") << QList<int>{2, 1, 2} << false;
        QTest::newRow("no windows at all") << QList<int>{} << true;
    }
    void presenceFollowsWindows()
    {
        QFETCH(QList<int>, windows);
        QFETCH(bool, hidden);
        QList<WindowPresencePolicy::Window> list;
        // The addresses of these elements serve as the windows' identities, so the list gets its
        // full size here and must not grow afterwards.
        QList<int> ids(windows.size());
        for (qsizetype i = 0; i < windows.size(); ++i)
            list.append({&ids[i], windows[i] > 0, windows[i] == 2});
        FakeWindowPresence presence;
        // The first window is the one that closes. For {2, 1, 2} it is skipped, the second has no
        // title, and the third is visible and titled, so no call is made; for {2, 1, 1} nothing is
        // left and "iconOnly" follows. Without windows there is no element to point to, hence the
        // nullptr.
        WindowPresencePolicy::iconOnlyWithoutWindows(ids.isEmpty() ? nullptr : &ids[0], list, presence);
        QCOMPARE(presence.calls, hidden ? QStringList{"iconOnly"} : QStringList());
    }

    // The decision waits one turn of the event loop, and skips the closing
    // window even though it still counts as visible then.
    void presenceAfterAClose()
    {
        UiRig rig;
        int closing = 0, other = 0;
        bool otherVisible = true;
        // Reads otherVisible when the list is asked for, not when the delegate is created, so the
        // test can change the answer in between.
        ServerAppDelegate delegate(*rig.server, *rig.model, rig.services, {}, [&] {
            return QList<WindowPresencePolicy::Window>{{&closing, true, true}, {&other, otherVisible, true}};
        });
        delegate.windowWillClose(&closing);
        QVERIFY(rig.presence.calls.isEmpty());
        // Hidden only after the close was reported. A decision taken from the list as it was at
        // that moment would have found this window visible and never switched to the icon alone.
        otherVisible = false;
        QTRY_COMPARE(rig.presence.calls, QStringList{"iconOnly"});
    }
};

QTEST_MAIN(ServerAppDelegateTest)
#include "ServerAppDelegateTest.moc"
