/*
 * Tests the ServerStatus model end to end: the figures and phase it draws from polls, the commands
 * it passes to a supervisor with a real child process, the notifications it posts and the login
 * and installer helpers. Each test makes a Rig, adjusts its fakes and then calls build(), because
 * the model takes in its services, and some stored state, when it is created. After that a test
 * sets what the panel fixture answers, triggers a poll or a command, and compares the model's
 * fields, its changed signals and the requests the fixture has counted. Most steps depend on the
 * event loop, so results that arrive later are awaited and not read at once.
 */
#include "FakeNotificationService.h"
#include "PanelFixtureServer.h"
#include "PrivateBus.h"
#include "SupervisorFixture.h"

#include "platform/fake/FakeAlerts.h"
#include "platform/fake/FakeFileViewer.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/LinuxTexts.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "status/ServerStatus.h"
#include "status/SupervisorStatus.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using namespace std::chrono_literals;
using Phase = ServerStatus::Phase;

namespace {
const QByteArray statusPath = "/pannello/api/stato";
const QByteArray usersPath = "/pannello/api/collegati";
const QString title = QStringLiteral("Tivoro: richiesta di accesso");
const QString oneBody = QStringLiteral("Una persona chiede di entrare nel server. Aprila nel pannello › Utenti.");
// Meant for n of 2 or more. A single request has its own sentence, oneBody, since both the noun
// and the verb differ in Italian.
QString manyBody(int n)
{
    return QString::number(n) + QStringLiteral(" persone chiedono di entrare nel server. Aprile nel pannello › Utenti.");
}

// The base for every Rig. With an hourly timer, the requests counted in a test come from the first
// poll, from poll() or from follow-ups, so exact counts can be compared.
Timings modelTimings()
{
    Timings t = fastTimings();
    // Polls come when a test asks for them, unless it sets its own interval.
    t.pollInterval = 1h;
    // Checks that no further poll comes wait six of these, 120 ms, so raising this value lengthens
    // those waits too.
    t.followUpInterval = 20ms;
    t.statusTimeout = 2000ms;
    t.connectedTimeout = 2000ms;
    return t;
}

// A model over a real supervisor (whose child is the fixture server of the
// supervisor tests, staying up until told to end) and a panel fixture that
// answers its polls. Notifications go to a service on a private bus.
struct Rig {
    // Leaves the bus, the supervisor and the model for build(). Between the two calls a test can
    // preset stored defaults, the login item, alert answers or panel routes, and the model then
    // sees them from its first moment.
    explicit Rig(Timings timings = modelTimings()) : timings(timings)
    {
        paths.application = inst.root + QStringLiteral("/dist/TivoroAdmin");
        // The values are matched by position, so a change in the order of PlatformServices' fields
        // has to be repeated here. The pointers lead into this Rig's own members, which is why a
        // Rig must stay where it was constructed.
        services = PlatformServices{&inst.defaults, &paths,         &inst.processes, &inst.loginItem,
                                    &inst.launchAgents, nullptr, &viewer, &alerts};
        services.texts = &texts;
    }

    // serverPort: the supervisor's own port, where its child would listen.
    void build(bool waitForFirstPoll = true, qint64 serverPort = freePort(), bool withService = true)
    {
        // The service and the client get separate connections, so a notification really travels
        // over the bus. With withService false nobody answers there, which is the case of a
        // desktop without a notification service.
        if (withService)
            QVERIFY(service.registerOn(bus.connect()));
        notifications = std::make_unique<FreedesktopNotifications>(bus.connect());
        // Has to be set before the model is made below, since the services are handed over in its
        // constructor.
        services.notifications = notifications.get();
        server = inst.server(serverPort, true, timings);
        // The model polls the panel's port while the supervisor watches over serverPort. Whether
        // the server answers and whether a child is alive can therefore be chosen separately, for
        // example an answer with no child, or a live child that stays silent.
        model = std::make_unique<ServerStatus>(*server, PanelClient::forPort(panel.port()), services, timings);
        changes = std::make_unique<QSignalSpy>(model.get(), &ServerStatus::changed);
        if (!waitForFirstPoll)
            return;
        // The first poll is queued at creation; it fails (no route yet)
        // and assigns the phase and lastError.
        QTRY_COMPARE(changes->count(), 2);
        // Tests that count signals start from zero, without the two of the first poll.
        changes->clear();
    }

    // The answer stands for all later polls until it is replaced. The default body is an empty
    // JSON object, so a success without a body of its own still parses.
    void answerStatus(int status, const QByteArray& body = "{}") { panel.answer(statusPath, status, body); }
    void answerUsers(int status, const QByteArray& body = "{}") { panel.answer(usersPath, status, body); }
    // Runs the event loop until the refresh coroutine has finished, so the fields can be read
    // directly afterwards. Timers, child process events and bus traffic are also handled
    // meanwhile.
    void poll() { QCoro::waitFor(model->refresh()); }

    // Goes to the supervisor and not through the model, so the model's phase is left alone and no
    // follow-up polls are set off. It needs a free server port, because the child must be running
    // as soon as start() returns.
    void startChild()
    {
        server->start();
        QVERIFY(server->childRunning());
    }
    // stop() only asks the child to end; the wait makes sure that the next poll finds it gone.
    void endChild()
    {
        server->stop();
        QTRY_VERIFY(!server->childRunning());
    }

    // Runs on early returns too, since a failed check leaves the test function at once.
    ~Rig()
    {
        // The model goes first because it refers to the supervisor and would otherwise still poll
        // and react while the child is being ended. The spy is still there, which is harmless, as
        // Qt drops a connection when its sender is destroyed.
        model.reset();
        // Also after a failed check, when QTRY_* no longer waits.
        if (server && server->childRunning()) {
            // Ending takes time, so events are processed for up to 10 seconds until the child has
            // gone; destroying the supervisor right after the request would not wait for it.
            server->stop();
            (void)QTest::qWaitFor([this] { return !server->childRunning(); }, 10000);
        }
    }

    // Kept so that tests can derive their waiting times from the same figures the model and the
    // supervisor were given.
    Timings timings;
    // Holds the fakes that the constructor's pointers refer to, and comes before the supervisor
    // and the model so that it is destroyed after them.
    Installation inst;
    FakePlatformPaths paths{QString(), QString()};
    FakeFileViewer viewer;
    FakeAlerts alerts;
    const PlatformTexts texts = LinuxTexts::table();
    PanelFixtureServer panel;
    PrivateBus bus;
    FakeNotificationService service;
    // Owned here, while services holds only a raw pointer to it. Being declared before the model,
    // it also outlives it.
    std::unique_ptr<FreedesktopNotifications> notifications;
    PlatformServices services;
    // Must stay above the model, which takes it by reference: members are destroyed from the last
    // to the first.
    std::unique_ptr<EmbeddedServer> server;
    std::unique_ptr<ServerStatus> model;
    std::unique_ptr<QSignalSpy> changes;
};

// Of the three jobs only the first has "precarico" set to true, so it counts as prefetching. The
// one with false and the one without the key count as working, which gives 2 working, 1
// prefetching and 2 waiting requests.
const QByteArray fullStatus =
    R"({"macchina":"Mac mini","edizione":"demo","lavori":[{"precarico":true},{"precarico":false},{}],
        "richieste_attesa":2})";
} // namespace

// Lets a FixtureReply travel in a QVariant, as the columns of a data table do. The macro
// specialises a Qt template and so has to stand at global scope, after the unnamed namespace has
// closed.
Q_DECLARE_METATYPE(FixtureReply)

class ServerStatusTest : public QObject {
    Q_OBJECT

private slots:
    void freshModel_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("paused");
        // An invalid QVariant means that nothing was ever stored. It is kept apart from a stored
        // false, although both give an unpaused model.
        QTest::newRow("never paused") << QVariant() << false;
        QTest::newRow("paused") << QVariant(true) << true;
        QTest::newRow("resumed") << QVariant(false) << false;
    }
    void freshModel()
    {
        QFETCH(QVariant, stored);
        Rig rig;
        if (stored.isValid())
            rig.inst.defaults.values.insert(QStringLiteral("inPausa"), stored);
        // Does not wait, so the event loop has not yet run the queued poll and the values below
        // are those of a model that has heard nothing.
        rig.build(false);
        const ServerStatus& m = *rig.model;
        QCOMPARE(m.phase(), Phase::stopped);
        QCOMPARE(m.machine(), QString());
        QCOMPARE(m.edition(), QString());
        // One comparison covers five counters: as long as none is negative, the sum is 0 only when
        // each of them is 0.
        QCOMPARE(m.working() + m.prefetching() + m.connected() + m.pendingRequests() + m.silentChecks(), 0);
        QCOMPARE(m.lastError(), QString());
        QTEST(m.paused(), "paused");
        // The first poll is already on its way.
        QTRY_COMPARE(rig.panel.count(statusPath), 1);
    }

    void successfulPollReadsTheAnswer_data()
    {
        QTest::addColumn<FixtureReply>("status");
        QTest::addColumn<FixtureReply>("users");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("edition");
        QTest::addColumn<qint64>("working");
        QTest::addColumn<qint64>("prefetching");
        QTest::addColumn<qint64>("connected");
        QTest::addColumn<qint64>("pending");

        // Connected users come from a second request. Their number is independent of the status
        // body, so the rows with an odd status still expect 3.
        const FixtureReply three{200, R"({"collegati":3})"};
        QTest::newRow("full") << FixtureReply{200, fullStatus} << three << "Mac mini"
                              << "demo" << qint64(2) << qint64(1) << qint64(3) << qint64(2);
        // Valid JSON of the wrong shape is still an answer: the status fields become empty or 0,
        // but the phase is running and no miss is counted. The same holds for the empty body
        // below.
        QTest::newRow("array") << FixtureReply{200, "[1,2]"} << three << ""
                               << "" << qint64(0) << qint64(0) << qint64(3) << qint64(0);
        QTest::newRow("empty body") << FixtureReply{200, ""} << three << ""
                                    << "" << qint64(0) << qint64(0) << qint64(3) << qint64(0);
        // Text and numbers are treated differently. The number 7 is taken as the machine name "7",
        // but "4" and "3" given as strings count as 0. A "precarico" of "true" or 1 is not the
        // boolean true, so both jobs count as working.
        QTest::newRow("wrong types")
            << FixtureReply{200, R"({"macchina":7,"lavori":[{"precarico":"true"},{"precarico":1}],
                                     "richieste_attesa":"4"})"}
            << FixtureReply{200, R"({"collegati":"3"})"} << "7"
            << "" << qint64(2) << qint64(0) << qint64(0) << qint64(0);
        // One entry that is not an object voids the whole list: the result is 0 working jobs, not
        // 1 for the valid entry before it.
        QTest::newRow("a job that is no object") << FixtureReply{200, R"({"lavori":[{},3]})"} << three << ""
                                                 << "" << qint64(0) << qint64(0) << qint64(3) << qint64(0);
        // Only the status request decides whether a poll succeeded. When the users request fails,
        // connected is 0 and the model still shows running without an error.
        QTest::newRow("users fail") << FixtureReply{200, fullStatus} << FixtureReply{503, ""} << "Mac mini"
                                    << "demo" << qint64(2) << qint64(1) << qint64(0) << qint64(2);
        QTest::newRow("users as array") << FixtureReply{200, fullStatus} << FixtureReply{200, "[3]"} << "Mac mini"
                                        << "demo" << qint64(2) << qint64(1) << qint64(0) << qint64(2);
    }
    void successfulPollReadsTheAnswer()
    {
        QFETCH(FixtureReply, status);
        QFETCH(FixtureReply, users);
        Rig rig;
        rig.build();
        rig.panel.answer(statusPath, status);
        rig.panel.answer(usersPath, users);
        rig.poll();
        const ServerStatus& m = *rig.model;
        QTEST(m.machine(), "machine");
        QTEST(m.edition(), "edition");
        QTEST(m.working(), "working");
        QTEST(m.prefetching(), "prefetching");
        QTEST(m.connected(), "connected");
        QTEST(m.pendingRequests(), "pending");
        QCOMPARE(m.phase(), Phase::running);
        QCOMPARE(m.silentChecks(), 0);
        QCOMPARE(m.lastError(), QString());
        // The users are asked for after the status, so theirs is the last request of a successful
        // poll.
        QCOMPARE(rig.panel.requests.last().target, usersPath);
    }

    // Each field is assigned once per successful poll, in a fixed order,
    // and the signal comes after the new value is in place.
    void publishesEveryFieldInOrder()
    {
        // Occupies the supervisor's port to give it a lasting problem. Without one, lastError
        // would be empty before and after the poll, and its place in the order could not be seen.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        Rig rig;
        rig.build(true, squatter.serverPort());
        // The supervisor refuses to launch and keeps its reason.
        rig.server->start();
        // The refusal comes only after the supervisor has waited for the port. It has to be there
        // before the poll, which copies it into lastError.
        QTRY_VERIFY(!rig.server->problem().isEmpty());
        const QString portTaken = rig.server->problem();
        QVERIFY(portTaken.contains(QString::number(squatter.serverPort())));

        QList<QVariantList> seen;
        const ServerStatus& m = *rig.model;
        // Takes a snapshot of all eight fields at each signal, so a signal sent before its value
        // was in place would show the old value.
        connect(rig.model.get(), &ServerStatus::changed, this, [&] {
            seen.append({m.machine(), m.edition(), m.working(), m.prefetching(), m.connected(), m.pendingRequests(),
                         QVariant::fromValue(m.phase()), m.lastError()});
        });
        rig.answerStatus(200, fullStatus);
        rig.answerUsers(200, R"({"collegati":3})");
        rig.poll();

        const QVariantList before{QString(), QString(), qint64(0), qint64(0), qint64(0), qint64(0),
                                  QVariant::fromValue(Phase::stopped), QString()};
        const QVariantList after{QStringLiteral("Mac mini"), QStringLiteral("demo"), qint64(2), qint64(1), qint64(3),
                                 qint64(2), QVariant::fromValue(Phase::running), portTaken};
        QCOMPARE(seen.size(), 8);
        // Signal k must find fields 0 to k new and the rest old. At k = 2, for instance, machine,
        // edition and working have their new values while prefetching and everything after it
        // still have the old ones.
        for (int k = 0; k < 8; ++k)
            for (int field = 0; field < 8; ++field)
                QCOMPARE(seen[k][field], field <= k ? after[field] : before[field]);
    }

    // One scripted run through the phase rules, with a real child process
    // that comes and goes.
    void phaseRules()
    {
        struct Step {
            const char* what;
            bool answers;
            bool child;
            Phase phase;
            // Expected number of misses in a row. An answer sets it back to 0, but a child that
            // starts or ends does not.
            qint64 silent;
            // Expected number of changed signals: 8 for an answer, 2 for a miss that sets phase
            // and lastError, 1 for a miss that is let pass. The miss counter sends no signal of
            // its own.
            int assignments;
        };
        // The order matters, as each step starts from the state the one before it left. While a
        // child lives, a running server is allowed two misses and shows as starting from the
        // third; without a child the first miss means stopped. The count goes on when the child
        // changes, so "child started" stands at 3 after the two misses without one.
        const Step script[] = {
            {"answer, no child", true, false, Phase::running, 0, 8},
            {"first miss, child alive", false, true, Phase::running, 1, 1},
            {"second miss", false, true, Phase::running, 2, 1},
            {"third miss", false, true, Phase::starting, 3, 2},
            {"fourth miss", false, true, Phase::starting, 4, 2},
            {"answer again", true, true, Phase::running, 0, 8},
            {"miss, child ended", false, false, Phase::stopped, 1, 2},
            {"miss, still no child", false, false, Phase::stopped, 2, 2},
            {"miss, child started", false, true, Phase::starting, 3, 2},
            {"answer while starting", true, true, Phase::running, 0, 8},
        };
        Rig rig;
        rig.build();
        for (const Step& step : script) {
            // The child is brought into the wanted state before the poll, because a miss is judged
            // by whether a child is running at that time.
            if (step.child && !rig.server->childRunning())
                rig.startChild();
            if (!step.child && rig.server->childRunning())
                rig.endChild();
            rig.answerStatus(step.answers ? 200 : 503, step.answers ? fullStatus : "");
            rig.answerUsers(200, R"({"collegati":1})");
            // Cleared after the child was started or ended, so that only the signals of the poll
            // itself are counted.
            rig.changes->clear();
            rig.poll();
            QVERIFY2(rig.model->phase() == step.phase, step.what);
            QVERIFY2(rig.model->silentChecks() == step.silent, step.what);
            QVERIFY2(rig.changes->count() == step.assignments, step.what);
            // Failed polls keep the last answer's figures.
            QVERIFY2(rig.model->machine() == QStringLiteral("Mac mini"), step.what);
            // The users route gives 1 in every step, so this value dates from the first answer and
            // has to survive the misses.
            QVERIFY2(rig.model->connected() == 1, step.what);
        }
    }

    // A server on the port that this application did not start: shown as
    // running while it answers, stopped at the first miss.
    void foreignServer()
    {
        Rig rig;
        rig.build();
        rig.answerStatus(200, fullStatus);
        rig.poll();
        QCOMPARE(rig.model->phase(), Phase::running);
        // The supervisor has no process at all, so the running phase rests on the answer alone.
        QVERIFY(!rig.server->process());
        // From here on the request fails at the connection and not with an HTTP error status; both
        // count as a miss.
        rig.panel.close();
        rig.poll();
        QCOMPARE(rig.model->phase(), Phase::stopped);
        QCOMPARE(rig.model->silentChecks(), 1);
    }

    void commandsAndFollowUpPolls_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<Phase>("atOnce");
        QTest::addColumn<Phase>("settled");
        QTest::addColumn<int>("polls");
        // The polls column counts follow-ups only. They end at the first one that settles the
        // matter: an answer, or after a stop a miss with no child left. A start that gets no
        // answer uses up all 12 and stays at starting.
        QTest::newRow("start, answered") << "start" << true << Phase::starting << Phase::running << 1;
        QTest::newRow("start, never answered") << "start" << false << Phase::starting << Phase::starting << 12;
        // An answer outweighs the command: stopped is shown at once, but the first follow-up that
        // hears from a server turns it back to running.
        QTest::newRow("stop, still answering") << "stop" << true << Phase::stopped << Phase::running << 1;
        QTest::newRow("stop, gone") << "stop" << false << Phase::stopped << Phase::stopped << 1;
        QTest::newRow("restart, answered") << "restart" << true << Phase::starting << Phase::running << 1;
        QTest::newRow("restart, never answered") << "restart" << false << Phase::starting << Phase::starting << 12;
    }
    void commandsAndFollowUpPolls()
    {
        QFETCH(QString, command);
        QFETCH(bool, answers);
        QFETCH(int, polls);
        Rig rig;
        rig.build();
        // Stop and restart need something to act on. The child is started behind the model's back,
        // so that no earlier follow-ups mix with those counted here.
        if (command != QLatin1String("start"))
            rig.startChild();
        rig.answerStatus(answers ? 200 : 503, answers ? fullStatus : "");
        // Taken after the first poll, so that the differences below hold just the polls that the
        // command set off.
        const int before = rig.panel.count(statusPath);
        // "Gone": the first follow-up hears back only once the child has
        // ended, however long that takes on a busy machine.
        const bool gone = command == QLatin1String("stop") && !answers;
        if (gone)
            rig.panel.hold();

        if (command == QLatin1String("start"))
            rig.model->start();
        else if (command == QLatin1String("stop"))
            rig.model->stop();
        else
            rig.model->restart();
        // Read without running the event loop: the command itself sets this phase, before any
        // request has gone out.
        QTEST(rig.model->phase(), "atOnce");
        QCOMPARE(rig.panel.count(statusPath), before);

        if (gone) {
            // The request has to be waiting before the answer is released. The miss is then judged
            // with the child already gone, so one follow-up is enough.
            QTRY_COMPARE(rig.panel.count(statusPath) - before, 1);
            QTRY_VERIFY(!rig.server->childRunning());
            rig.panel.release();
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.panel.count(statusPath) - before, polls, 30000);
        QFETCH(Phase, settled);
        QTRY_COMPARE(rig.model->phase(), settled);
        // And no more after that.
        QTest::qWait(int(rig.timings.followUpInterval.count()) * 6);
        // Six spacings have passed by now, so a follow-up too many would have raised the count.
        QCOMPARE(rig.panel.count(statusPath) - before, polls);
        QCOMPARE(rig.model->phase(), settled);
        // A server that never answers is not given up: its child keeps running after the last
        // follow-up.
        if (command != QLatin1String("stop"))
            QVERIFY(rig.server->childRunning());
    }

    // A follow-up poll at its real spacing, where a default timer would
    // round: it never comes before its time.
    void followUpPollNeverComesEarly()
    {
        Timings t = modelTimings();
        // Qt's default coarse timer may be off by 5 percent, which is 125 ms here, so it could
        // fire after 2375 ms. At the usual 20 ms such an error would hardly be measurable.
        t.followUpInterval = 2500ms;
        Rig rig(t);
        rig.build();
        rig.answerStatus(503, "");
        QElapsedTimer clock;
        qint64 took = -1;
        // Only the first status request is timed; -1 means none has come yet. The hook is set
        // after build() has waited for the first poll, so it is the follow-up that gets measured.
        rig.panel.onRequest = [&](const RecordedRequest& r) {
            if (took < 0 && r.target == statusPath)
                took = clock.elapsed();
        };
        waitForEarlyRoundingMoment();
        clock.start();
        rig.model->stop();
        QTRY_VERIFY_WITH_TIMEOUT(took >= 0, 20000);
        QVERIFY2(took >= 2500, qPrintable(QString::number(took)));
        QTRY_COMPARE(rig.model->phase(), Phase::stopped);
    }

    // The launch polls often until the server first answers, whatever the
    // follow-up spacing, and stops once it has.
    void launchPollsUntilTheFirstAnswer()
    {
        Timings t = modelTimings();
        // Puts the ordinary follow-ups out of reach, so that the polls counted below can only come
        // from the launch schedule.
        t.followUpInterval = 1h;
        t.launchPollInterval = 20ms;
        Rig rig(t);
        rig.build();
        rig.answerStatus(503, "");
        const int before = rig.panel.count(statusPath);
        rig.model->launch();
        QCOMPARE(rig.model->phase(), Phase::starting);
        // Three unanswered polls show that the launch goes on asking after a miss, and the phase
        // must still be starting then.
        QTRY_VERIFY_WITH_TIMEOUT(rig.panel.count(statusPath) - before >= 3, 20000);
        QCOMPARE(rig.model->phase(), Phase::starting);

        rig.answerStatus(200, fullStatus);
        QTRY_COMPARE_WITH_TIMEOUT(rig.model->phase(), Phase::running, 20000);
        const int answered = rig.panel.count(statusPath);
        QTest::qWait(int(t.launchPollInterval.count()) * 6);
        // Six launch intervals, 120 ms, without another request: the first answer has ended the
        // frequent polling.
        QCOMPARE(rig.panel.count(statusPath), answered);
        QVERIFY(rig.server->childRunning());
    }

    // The supervisor refuses to launch: while it waits for the port the
    // server shows as starting, its reason shows with the first poll after
    // the wait, and that poll, which gets no answer and finds no child, ends
    // as stopped.
    void startWithThePortTaken()
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        // As with the real figures, the follow-ups last longer than the wait
        // (30 s against 10 s), however slow each of them is.
        Timings t = modelTimings();
        // At 20 ms each, 1000 follow-ups take at least 20 seconds. If they ran out before the
        // supervisor gave up on the port, no poll would be left to show its reason.
        t.followUpPolls = 1000;
        Rig rig(t);
        rig.build(true, squatter.serverPort());
        // The panel has no status route in this test, so every follow-up is a miss.
        rig.model->start();
        QCOMPARE(rig.model->phase(), Phase::starting);
        QVERIFY(rig.server->launchPending());
        // Starts with the present phase and adds only real changes. The changed signal also comes
        // when the same phase is assigned again or another field is set, and those would otherwise
        // fill the list.
        QList<Phase> phases{rig.model->phase()};
        connect(rig.model.get(), &ServerStatus::changed, this, [&] {
            if (phases.constLast() != rig.model->phase())
                phases << rig.model->phase();
        });
        QTRY_COMPARE(rig.model->lastError(),
                     QStringLiteral("La porta %1 è usata da un altro programma (forse un altro server Tivoro).")
                         .arg(squatter.serverPort()));
        QTRY_COMPARE(rig.model->phase(), Phase::stopped);
        // Starting all through the wait, then stopped, and the follow-ups
        // end there.
        QCOMPARE(phases, QList<Phase>({Phase::starting, Phase::stopped}));
        const int settled = rig.panel.count(statusPath);
        QTest::qWait(int(rig.timings.followUpInterval.count()) * 6);
        QCOMPARE(rig.panel.count(statusPath), settled);
        QVERIFY(!rig.model->lastError().isEmpty());
    }

    // Without the server's code the model shows "not installed", with the
    // supervisor's word on what to do, instead of a crash loop; polls that
    // get no answer keep it so, and one that does (a server started by
    // hand) shows it running.
    void missingCodeShowsNotInstalled()
    {
        Rig rig;
        rig.build();
        const QString entry = rig.inst.appCode() + QStringLiteral("/server.py");
        // Removing this one file is enough for the supervisor to regard the server as missing.
        QVERIFY(QFile::remove(entry));
        rig.answerStatus(503, "");
        rig.model->launch();
        // Known as soon as launch() returns, together with the reason, without waiting for a poll.
        QCOMPARE(rig.model->phase(), Phase::notInstalled);
        QCOMPARE(rig.model->lastError(),
                 QStringLiteral("Manca il codice del server (%1): reinstalla Tivoro, poi riaprilo.").arg(entry));
        rig.poll();
        QCOMPARE(rig.model->phase(), Phase::notInstalled);
        QCOMPARE(rig.model->lastError(), rig.server->problem());

        // A restart is no way round it.
        rig.model->restart();
        // Restart shows starting at first like any other restart, and only afterwards falls back
        // to not installed.
        QCOMPARE(rig.model->phase(), Phase::starting);
        QTRY_COMPARE(rig.model->phase(), Phase::notInstalled);
        // No process was ever launched, neither by launch() nor by restart().
        QCOMPARE(rig.inst.launchCount(rig.inst.folders()), 0);

        rig.answerStatus(200, fullStatus);
        rig.poll();
        QCOMPARE(rig.model->phase(), Phase::running);
        rig.answerStatus(503, "");
        rig.poll();
        // A single miss is enough to leave running, as there is no child to wait for, and the
        // model returns to not installed and not to stopped.
        QCOMPARE(rig.model->phase(), Phase::notInstalled);
    }

    void pauseAndResumeAreRememberedAndActedOn()
    {
        Rig rig;
        rig.build();
        rig.startChild();
        rig.model->pause();
        QVERIFY(rig.model->paused());
        // The choice is stored at once under the key that freshModel presets, and resuming writes
        // false there instead of removing the entry.
        QCOMPARE(rig.inst.defaults.values.value(QStringLiteral("inPausa")), QVariant(true));
        QCOMPARE(rig.model->phase(), Phase::stopped);
        // The phase says stopped immediately, while the child needs some time to end.
        QTRY_VERIFY(!rig.server->childRunning());

        // Restarting while paused runs the server and keeps the pause.
        rig.model->restart();
        QTRY_VERIFY(rig.server->childRunning());
        QVERIFY(rig.model->paused());

        // A model built later (the next launch) starts paused.
        ServerStatus next(*rig.server, PanelClient::forPort(rig.panel.port()), rig.services, rig.timings);
        QVERIFY(next.paused());

        // Ends the child that the restart brought up, so that a running child further down is the
        // work of resume().
        rig.endChild();
        rig.model->resume();
        QVERIFY(!rig.model->paused());
        QCOMPARE(rig.inst.defaults.values.value(QStringLiteral("inPausa")), QVariant(false));
        QCOMPARE(rig.model->phase(), Phase::starting);
        QVERIFY(rig.server->childRunning());
    }

    // Waiting requests over successive polls (-1: a failed poll), and the
    // notifications that a real notification service receives.
    void notifiesWhenRequestsRise_data()
    {
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QStringList>("bodies");
        // A notification is due when the number goes up from the last known one, here from 0 to 2
        // and from 1 to 3. Equal or falling numbers tell nothing.
        QTest::newRow("0 2 2 1 3") << QList<int>{0, 2, 2, 1, 3} << QStringList{manyBody(2), manyBody(3)};
        // A failed poll leaves the known number at 2, so the next answer of 2 is no rise. Were it
        // reset to 0, the same people would be announced twice.
        QTest::newRow("2, failures, 2") << QList<int>{2, -1, -1, 2} << QStringList{manyBody(2)};
        QTest::newRow("0 1") << QList<int>{0, 1} << QStringList{oneBody};
        QTest::newRow("3 3 2") << QList<int>{3, 3, 2} << QStringList{manyBody(3)};
        // After the fall to 1, the return to 2 counts as a new rise and repeats the same sentence.
        QTest::newRow("2 1 2") << QList<int>{2, 1, 2} << QStringList{manyBody(2), manyBody(2)};
    }
    void notifiesWhenRequestsRise()
    {
        QFETCH(QList<int>, counts);
        QFETCH(QStringList, bodies);
        Rig rig;
        rig.build();
        // Mirrors the model's starting value, which is why a first answer of 2 or 3 already counts
        // as a rise.
        qint64 last = 0;
        for (const int n : counts) {
            if (n < 0)
                rig.answerStatus(503, "");
            else
                rig.answerStatus(200, R"({"richieste_attesa":)" + QByteArray::number(n) + "}");
            rig.poll();
            last = n < 0 ? last : n;
            QCOMPARE(rig.model->pendingRequests(), last);
        }
        QTRY_COMPARE(rig.service.calls.size(), bodies.size());
        QTest::qWait(50);
        // Checked again after a pause, because the first comparison succeeds as soon as the
        // expected number is reached and would miss a surplus call arriving later.
        QCOMPARE(rig.service.calls.size(), bodies.size());
        for (int i = 0; i < bodies.size(); ++i) {
            const FakeNotificationService::Call& call = rig.service.calls[i];
            QCOMPARE(call.summary, title);
            QCOMPARE(call.body, bodies[i]);
            QCOMPARE(call.appName, QStringLiteral("Tivoro Admin"));
            // The newer takes the place of the one before.
            QCOMPARE(call.replacesId, i == 0 ? 0u : rig.service.calls[0].answeredId);
        }
    }

    // Following a supervisor that runs already: its status lands in the
    // fields as a poll's would (a rise in requests is told here), nothing
    // is polled or started locally, and the commands go to the supervisor.
    // When it goes, the model says so and polls again.
    void followsAnotherSupervisor()
    {
        Rig rig;
        rig.build();
        // The panel would answer with 2 waiting requests, so a local poll made while following
        // would show up in the request count and as another notification.
        rig.answerStatus(200, fullStatus);
        const int pollsBefore = rig.panel.count(statusPath);
        QByteArrayList sent;
        // From here on the model only hands commands to this function; the list keeps them in the
        // order they were given.
        rig.model->follow([&sent](const QByteArray& command) { sent << command; });
        QVERIFY(rig.model->joined());

        SupervisorStatus told;
        told.phase = Phase::running;
        told.machine = QStringLiteral("cantina");
        told.working = 2;
        told.connected = 4;
        told.pendingRequests = 1;
        told.lastError = QStringLiteral("un problema del supervisore");
        rig.model->apply(told);
        QCOMPARE(rig.model->phase(), Phase::running);
        QCOMPARE(rig.model->machine(), QStringLiteral("cantina"));
        QCOMPARE(rig.model->working(), 2);
        QCOMPARE(rig.model->connected(), 4);
        QCOMPARE(rig.model->lastError(), told.lastError);
        QTRY_COMPARE(rig.service.calls.size(), 1);
        QCOMPARE(rig.service.calls[0].body, oneBody);
        // The same status again, still with 1 request, is no rise and must not notify a second
        // time.
        rig.model->apply(told);
        told.paused = true;
        told.phase = Phase::stopped;
        rig.model->apply(told);
        QVERIFY(rig.model->paused());

        // A poll asked for is none; the commands are the supervisor's.
        rig.poll();
        rig.model->pause();
        rig.model->resume();
        rig.model->restart();
        rig.model->launch();
        rig.model->stopSupervisor();
        // launch() also reaches the supervisor as a resume, and stopSupervisor() as a quit. The
        // poll before them leaves no entry, as it is neither sent on nor carried out.
        QCOMPARE(sent, (QByteArrayList{SupervisorCommand::pause, SupervisorCommand::resume, SupervisorCommand::restart,
                                       SupervisorCommand::resume, SupervisorCommand::quit}));
        QVERIFY(!rig.server->childRunning());
        // The user's decision is the supervisor's to store.
        QVERIFY(!rig.inst.defaults.boolean("inPausa"));
        QTest::qWait(100);
        // Neither the poll nor any of the five commands has led to a request, not even as a
        // delayed follow-up.
        QCOMPARE(rig.panel.count(statusPath), pollsBefore);
        QCOMPARE(rig.service.calls.size(), 1);

        rig.model->unfollow();
        QVERIFY(!rig.model->joined());
        QCOMPARE(rig.model->phase(), Phase::stopped);
        QVERIFY(rig.model->lastError().startsWith("Il servizio si è fermato"));
        rig.poll();
        // Exactly one more request: polling works again once the model has stopped following.
        QCOMPARE(rig.panel.count(statusPath), pollsBefore + 1);
        QCOMPARE(rig.model->phase(), Phase::running);
    }

    // A supervisor whose tray posts the notifications posts none itself.
    void noNotificationWhileATrayTellsIt()
    {
        Rig rig;
        rig.build();
        rig.model->setNotificationsElsewhere(true);
        rig.answerStatus(200, R"({"richieste_attesa":1})");
        rig.poll();
        // The number itself is still taken in; only the notification is left out.
        QCOMPARE(rig.model->pendingRequests(), 1);
        rig.model->setNotificationsElsewhere(false);
        rig.answerStatus(200, R"({"richieste_attesa":2})");
        rig.poll();
        // Only the rise from 1 to 2 is told. The earlier one is not made up for once notifications
        // are back here.
        QTRY_COMPARE(rig.service.calls.size(), 1);
        QCOMPARE(rig.service.calls[0].body, manyBody(2));
    }

    void withoutANotificationServicePollingGoesOn()
    {
        Rig rig;
        rig.build(true, freePort(), false);
        // Both 0 to 2 and 2 to 3 are rises, so the model tries to notify twice with nobody there
        // to take the call.
        for (const int n : {0, 2, 3}) {
            rig.answerStatus(200, R"({"richieste_attesa":)" + QByteArray::number(n) + "}");
            rig.poll();
            QCOMPARE(rig.model->pendingRequests(), n);
            QCOMPARE(rig.model->phase(), Phase::running);
        }
    }

    void openAtLoginFollowsTheLoginItem_data()
    {
        QTest::addColumn<LoginItem::Status>("status");
        QTest::addColumn<bool>("open");
        QTest::newRow("not registered") << LoginItem::Status::notRegistered << false;
        QTest::newRow("enabled") << LoginItem::Status::enabled << true;
        // Counts as switched on: the user has asked for it and only the system's consent is still
        // to come.
        QTest::newRow("requires approval") << LoginItem::Status::requiresApproval << true;
        QTest::newRow("not found") << LoginItem::Status::notFound << false;
    }
    void openAtLoginFollowsTheLoginItem()
    {
        QFETCH(LoginItem::Status, status);
        Rig rig;
        rig.inst.loginItem.current = status;
        rig.build(false);
        QTEST(rig.model->openAtLogin(), "open");
    }

    void switchingOpenAtLogin_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<LoginItem::Status>("before");
        QTest::addColumn<LoginItem::Status>("afterRegister");
        QTest::addColumn<QString>("failure");
        // Index of the button pressed in the alert: 0 opens the settings, 1 puts it off.
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("alerts");
        QTest::addColumn<int>("settingsOpened");
        using S = LoginItem::Status;
        QTest::newRow("needs approval, open settings") << true << S::notRegistered << S::requiresApproval << "" << 0
                                                       << 1 << 1;
        QTest::newRow("needs approval, later") << true << S::notRegistered << S::requiresApproval << "" << 1 << 1
                                               << 0;
        QTest::newRow("enabled") << true << S::notRegistered << S::enabled << "" << 0 << 0 << 0;
        // An alert is tied to switching on. Switching off brings none, even for an item that was
        // still waiting for approval.
        QTest::newRow("switched off") << false << S::requiresApproval << S::requiresApproval << "" << 0 << 0 << 0;
        // A failed registration is told through lastError and not through an alert.
        QTest::newRow("registration fails") << true << S::notRegistered << S::enabled
                                            << "Non riesco a scrivere il file." << 0 << 0 << 0;
    }
    void switchingOpenAtLogin()
    {
        QFETCH(bool, open);
        QFETCH(LoginItem::Status, before);
        QFETCH(LoginItem::Status, afterRegister);
        QFETCH(QString, failure);
        QFETCH(int, answer);
        Rig rig;
        rig.inst.loginItem.current = before;
        rig.inst.loginItem.afterRegister = afterRegister;
        rig.inst.loginItem.failWith = failure;
        rig.alerts.answer = answer;
        rig.build();

        // Notes how many alerts had been shown at each changed signal. If even the last signal saw
        // 0, the views were told before the alert came up.
        QList<int> alertsAtChange;
        connect(rig.model.get(), &ServerStatus::changed, this,
                [&] { alertsAtChange << int(rig.alerts.asked.size()); });
        rig.model->setOpenAtLogin(open);

        QCOMPARE(open ? rig.inst.loginItem.registerCalls : rig.inst.loginItem.unregisterCalls, 1);
        QTEST(int(rig.alerts.asked.size()), "alerts");
        QTEST(rig.inst.loginItem.settingsOpened, "settingsOpened");
        // Views re-read the login item before any alert comes up.
        QVERIFY(!alertsAtChange.isEmpty());
        QCOMPARE(alertsAtChange.last(), 0);
        QCOMPARE(rig.model->lastError(), failure);
        if (!rig.alerts.asked.isEmpty()) {
            const FakeAlerts::Asked& asked = rig.alerts.asked[0];
            QCOMPARE(asked.message, QStringLiteral("Serve la tua approvazione"));
            QCOMPARE(asked.informative,
                     QStringLiteral("Per far partire Tivoro Admin all'avvio, il sistema chiede di approvarlo nelle sue "
                                    "impostazioni. Finché non lo approvi, all'avvio non parte."));
            QCOMPARE(asked.buttons, (QStringList{"Apri le impostazioni", "Più tardi"}));
        }
        // The next poll shows the supervisor's problem again.
        rig.poll();
        // The supervisor has no problem here, so the poll replaces a registration failure with an
        // empty text.
        QCOMPARE(rig.model->lastError(), QString());
    }

    // The real autostart entry behind openAtLogin.
    void openAtLoginWithTheAutostartEntry()
    {
        Rig rig;
        const QString config = rig.inst.root + QStringLiteral("/config");
        // Points the autostart folder into the test's own directory, so the real user's entries
        // stay untouched.
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        XdgAutostartLoginItem entry(QStringLiteral("/opt/Tivoro Admin/TivoroAdmin"));
        // Replaces the fake before build() hands the services to the model.
        rig.services.loginItem = &entry;
        rig.build();
        const QString path = config + QStringLiteral("/autostart/TivoroAdmin.desktop");

        QVERIFY(!rig.model->openAtLogin());
        rig.model->setOpenAtLogin(true);
        QVERIFY(rig.model->openAtLogin());
        // The path has a space in it, and a desktop entry needs quotes around such a program for
        // it to be read as one word.
        QVERIFY(readFile(path).contains("\nExec=\"/opt/Tivoro Admin/TivoroAdmin\"\n"));
        QCOMPARE(rig.model->lastError(), QString());
        rig.model->setOpenAtLogin(false);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!rig.model->openAtLogin());

        // Where the folder cannot be made, a sentence says so.
        QVERIFY(QDir(config + QStringLiteral("/autostart")).removeRecursively());
        // A plain file in place of the folder makes its creation fail whatever rights the test
        // runs with, which a write-protected folder would not do for root.
        writeFile(config + QStringLiteral("/autostart"), "a file, not a folder");
        rig.model->setOpenAtLogin(true);
        QVERIFY(!rig.model->openAtLogin());
        QCOMPARE(rig.model->lastError(), QStringLiteral("Non riesco a creare la cartella %1.").arg(config + "/autostart"));
        qunsetenv("XDG_CONFIG_HOME");
    }

    void installerLookup_data()
    {
        QTest::addColumn<QString>("nested");
        QTest::addColumn<bool>("beside");
        QTest::addColumn<QString>("shown");
        // The installer in the nested folder is preferred to one directly beside the application.
        QTest::newRow("both") << "file" << true << "Tivoro-Server-Mac/installa-mac.command";
        QTest::newRow("only beside the application") << "" << true << "installa-mac.command";
        // Only existence counts: a folder with the installer's name is shown just like a file.
        QTest::newRow("a folder of that name") << "folder" << false << "Tivoro-Server-Mac/installa-mac.command";
        QTest::newRow("neither") << "" << false << "";
    }
    void installerLookup()
    {
        QFETCH(QString, nested);
        QFETCH(bool, beside);
        QFETCH(QString, shown);
        Rig rig;
        const QString dist = rig.inst.root + QStringLiteral("/dist");
        // Creates the dist folder as well, as the parent of the application's path.
        QDir().mkpath(rig.paths.application);
        if (nested == QLatin1String("file"))
            writeFile(dist + QStringLiteral("/Tivoro-Server-Mac/installa-mac.command"), "#!/bin/sh\n");
        if (nested == QLatin1String("folder"))
            QDir().mkpath(dist + QStringLiteral("/Tivoro-Server-Mac/installa-mac.command"));
        if (beside)
            writeFile(dist + QStringLiteral("/installa-mac.command"), "#!/bin/sh\n");
        rig.build(false);

        rig.model->showInstaller();
        if (shown.isEmpty()) {
            QVERIFY(!rig.model->installer());
            QCOMPARE(rig.viewer.shownItems, QStringList());
            // With no installer found, the folder that holds the application is opened instead,
            // and no item is selected.
            QCOMPARE(rig.viewer.openedFolders, QStringList{dist});
        } else {
            QCOMPARE(rig.model->installer().value_or(QString()), dist + u'/' + shown);
            QCOMPARE(rig.viewer.shownItems, QStringList{dist + u'/' + shown});
            QCOMPARE(rig.viewer.openedFolders, QStringList());
        }
    }

    // While a poll waits for a slow server, the main thread goes on.
    void pollDoesNotBlockTheMainThread()
    {
        Rig rig;
        rig.build();
        rig.panel.answer(statusPath, FixtureReply{200, fullStatus, 400});
        int ticks = 0;
        QTimer tick;
        // A timer with interval 0 fires on every pass of the event loop, so its ticks tell whether
        // the loop kept turning. A refresh that blocked the thread would leave almost none.
        tick.setInterval(0);
        connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
        tick.start();
        rig.poll();
        QCOMPARE(rig.model->phase(), Phase::running);
        QVERIFY2(ticks > 50, qPrintable(QString::number(ticks)));
    }

    // The timer polls on its own schedule, without waiting for a slow poll.
    void timerPollsWithoutWaitingForEarlierPolls()
    {
        Timings t = modelTimings();
        // With answers held back for 150 ms and a poll every 40 ms, about three more polls fall
        // due before the first one is answered.
        t.pollInterval = 40ms;
        Rig rig(t);
        // Set before build(), so that already the first poll meets the slow answer.
        rig.panel.answer(statusPath, FixtureReply{200, fullStatus, 150});
        rig.build(false);
        QTRY_VERIFY(rig.panel.count(statusPath) >= 6);
        // Two requests open at the same time are possible only if the timer does not wait for the
        // earlier poll to end.
        QVERIFY(rig.panel.mostOpen >= 2);
        QTRY_COMPARE(rig.model->phase(), Phase::running);
    }
};

// Supplies a main() with an event loop but without a GUI, so the tests need no display. The moc
// output is included after it because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_GUILESS_MAIN(ServerStatusTest)
#include "ServerStatusTest.moc"
