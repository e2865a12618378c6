/*
 * Checks the tray menu at two levels: the rows computed from a plain MenuState, compared as text,
 * and the effects of MenuContent::trigger() on a model, a server process and the fakes that UiRig
 * bundles. The row tests need no rig, since MenuContent::items() takes the state and the text
 * table as arguments. The action tests build a rig first, then a menu over its parts with two
 * callbacks, one to open a window and one to quit, and read the outcome from counters and recorded
 * calls. Effects that arrive later, such as a process ending, are awaited with QTRY macros;
 * effects that must not happen are given a short wait.
 */
#include "UiRig.h"
#include "status/SupervisorStatus.h"
#include "ui/MenuContent.h"

// Lets a MenuState travel through QTest's data table as a column; the macro has to stand outside
// the anonymous namespace.
Q_DECLARE_METATYPE(MenuState)

namespace {
using Phase = ServerStatus::Phase;

// The shown items as a person reads them: "-" for a separator, "(grey) "
// before a line that cannot be chosen, "[x] " / "[ ] " before the toggle,
// the shortcut after a tab.
QStringList describe(const QList<MenuItem>& items)
{
    // Hidden items leave no trace in the result, so the order of shown rows is compared here and
    // the full row count separately in items().
    QStringList out;
    for (const MenuItem& item : items) {
        if (!item.shown)
            continue;
        if (item.kind == MenuItem::Kind::separator) {
            out << QStringLiteral("-");
            continue;
        }
        QString line;
        // A text row is grey whatever its enabled flag says, because it is information and not a
        // command. The grey mark comes before the toggle mark: a disabled, unticked toggle reads
        // "(grey) [ ] Attiva all'avvio".
        if (item.kind == MenuItem::Kind::text || !item.enabled)
            line += QStringLiteral("(grey) ");
        if (item.kind == MenuItem::Kind::toggle)
            line += item.checked ? QStringLiteral("[x] ") : QStringLiteral("[ ] ");
        line += item.label;
        if (!item.shortcut.isEmpty())
            line += u'\t' + item.shortcut;
        out << line;
    }
    return out;
}

// Fields other than these two keep MenuState's defaults, so a row in the table sets just what it
// is about.
MenuState state(Phase phase, bool paused = false)
{
    MenuState s;
    s.phase = phase;
    s.paused = paused;
    return s;
}

// The last seven rows as they stand with no request, no error, start at login off and no service.
// It begins with the separator that closes the commands above it; cases that change one of these
// rows spell the ending out instead.
const QStringList tail{"-", "Apri Tivoro Admin\tCtrl+P", "Registro del server\tCtrl+L", "-", "[ ] Attiva all'avvio",
                       "Disinstalla…", "Esci (ferma il server)\tCtrl+Q"};
} // namespace

class MenuContentTest : public QObject {
    Q_OBJECT

private slots:
    void items_data()
    {
        QTest::addColumn<MenuState>("input");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("not installed") << state(Phase::notInstalled)
                                       << QStringList{"(grey) Server non installato", "-",
                                                      "Server non installato: mostra la cartella del programma…"} +
                                              tail;
        // Stopped gives the same commands whether paused or not: "Riprendi" is offered and
        // "Riavvia" is grey. Only the status line tells the two apart, "Server in pausa" here
        // against "Server fermo" in the next case.
        QTest::newRow("paused and stopped")
            << state(Phase::stopped, true) << QStringList{"(grey) Server in pausa", "-", "Riprendi", "(grey) Riavvia"} + tail;
        QTest::newRow("stopped") << state(Phase::stopped)
                                 << QStringList{"(grey) Server fermo", "-", "Riprendi", "(grey) Riavvia"} + tail;
        // The phase decides the status line and whether "Riavvia" can be chosen; the pause flag
        // decides between "Riprendi" and "Metti in pausa". With starting and paused together, the
        // line still says "in avvio" while the command is "Riprendi".
        QTest::newRow("paused while starting")
            << state(Phase::starting, true) << QStringList{"(grey) Server in avvio…", "-", "Riprendi", "Riavvia"} + tail;
        QTest::newRow("starting") << state(Phase::starting)
                                  << QStringList{"(grey) Server in avvio…", "-", "Metti in pausa", "Riavvia"} + tail;

        // The songs and users rows appear with the running phase even at zero, unlike in the
        // stopped and starting cases above. The empty machine name leaves the status line without
        // its " · " part.
        MenuState idle = state(Phase::running);
        QTest::newRow("running, empty machine, nobody")
            << idle
            << QStringList{"(grey) Server avviato", "(grey) Separazione: nessun brano", "(grey) Utenti collegati: 0",
                           "-",  "Metti in pausa", "Riavvia"} + tail;

        // Filled-in counterpart of the case before: the name follows the status, and prefetching 2
        // adds " · 2 in preparazione" to the songs line. The request row goes between the tail's
        // leading separator and the panel command, so the separator is written out here and
        // tail.mid(1) supplies the remaining six rows.
        MenuState busy = state(Phase::running, true);
        busy.machine = "Mac mini";
        busy.working = 1;
        busy.prefetching = 2;
        busy.connected = 3;
        busy.pendingRequests = 1;
        QTest::newRow("paused while running, one job, one request")
            << busy
            << QStringList{"(grey) Server avviato · Mac mini",
                           "(grey) Separazione: 1 brani · 2 in preparazione",
                           "(grey) Utenti collegati: 3",
                           "-",
                           "Riprendi",
                           "Riavvia",
                           "-",
                           "1 richiesta di accesso…"} +
                   tail.mid(1);

        // With nothing prefetching, the songs line stops after the count. The error is a grey row
        // just below the login toggle, not beside the server status, and start at login being
        // enabled ticks the toggle without adding a warning.
        MenuState many = state(Phase::running);
        many.working = 2;
        many.pendingRequests = 5;
        many.lastError = "La porta 8790 è usata da un altro programma (forse un altro server Tivoro).";
        many.openAtLogin = true;
        many.loginStatus = LoginItem::Status::enabled;
        QTest::newRow("five requests, an error, open at login")
            << many
            << QStringList{"(grey) Server avviato",
                           "(grey) Separazione: 2 brani",
                           "(grey) Utenti collegati: 0",
                           "-",
                           "Metti in pausa",
                           "Riavvia",
                           "-",
                           "5 richieste di accesso…",
                           "Apri Tivoro Admin\tCtrl+P",
                           "Registro del server\tCtrl+L",
                           "-",
                           "[x] Attiva all'avvio",
                           "(grey) " + many.lastError,
                           "Disinstalla…",
                           "Esci (ferma il server)\tCtrl+Q"};

        // While a question waits, the menu says so and every command in it
        // is grey: choosing one would do nothing.
        MenuState asking = state(Phase::stopped);
        asking.questionOpen = true;
        QTest::newRow("a question open")
            << asking
            << QStringList{"(grey) Rispondi prima alla domanda aperta.", "(grey) Server fermo", "-",
                           "(grey) Riprendi", "(grey) Riavvia", "-", "(grey) Apri Tivoro Admin\tCtrl+P",
                           "(grey) Registro del server\tCtrl+L", "-", "(grey) [ ] Attiva all'avvio",
                           "(grey) Disinstalla…", "(grey) Esci (ferma il server)\tCtrl+Q"};

        MenuState approval = state(Phase::stopped);
        approval.openAtLogin = true;
        approval.loginStatus = LoginItem::Status::requiresApproval;
        QTest::newRow("open at login awaiting approval")
            << approval
            << QStringList{"(grey) Server fermo", "-", "Riprendi", "(grey) Riavvia", "-",
                           "Apri Tivoro Admin\tCtrl+P", "Registro del server\tCtrl+L", "-", "[x] Attiva all'avvio",
                           "\u26A0\uFE0E Attiva all'avvio: da approvare nelle impostazioni del sistema…", "Disinstalla…",
                           "Esci (ferma il server)\tCtrl+Q"};

        // Beside the service: its stop is an item of its own, and "Esci"
        // leaves it running.
        MenuState joined = state(Phase::running);
        joined.joined = true;
        joined.serverIsAService = true;
        QTest::newRow("joined to the service")
            << joined
            << QStringList{"(grey) Server avviato", "(grey) Separazione: nessun brano", "(grey) Utenti collegati: 0",
                           "-", "Metti in pausa", "Riavvia", "Ferma il server del servizio…", "-",
                           "Apri Tivoro Admin\tCtrl+P", "Registro del server\tCtrl+L", "-",
                           "[ ] Attiva all'avvio (solo l'icona: il server è del servizio)", "Disinstalla…",
                           "Esci (il servizio resta acceso)\tCtrl+Q"};
        // The service enabled but not running: the tray runs the server,
        // and starting at login still starts the tray alone.
        MenuState own = state(Phase::running);
        own.serverIsAService = true;
        QTest::newRow("the service enabled, the server the tray's")
            << own
            << QStringList{"(grey) Server avviato", "(grey) Separazione: nessun brano", "(grey) Utenti collegati: 0",
                           "-", "Metti in pausa", "Riavvia", "-", "Apri Tivoro Admin\tCtrl+P",
                           "Registro del server\tCtrl+L", "-",
                           "[ ] Attiva all'avvio (solo l'icona: il server è del servizio)", "Disinstalla…",
                           "Esci (ferma il server)\tCtrl+Q"};
    }
    void items()
    {
        QFETCH(MenuState, input);
        QFETCH(QStringList, expected);
        const QList<MenuItem> items = MenuContent::items(input, LinuxTexts::table());
        QCOMPARE(describe(items), expected);
        // Every row is there, shown or not, in the same order.
        QCOMPARE(items.size(), 20);
    }

    // The state comes from the model and the login item as they are now.
    void stateOfTheModel()
    {
        // No server is started here, yet the phase comes out as running: it is taken from what the
        // refresh found, not from a child process. The machine name and the two users likewise
        // come from the rig's setup.
        UiRig rig;
        rig.inst.loginItem.current = LoginItem::Status::requiresApproval;
        QCoro::waitFor(rig.model->refresh());
        const MenuState s = MenuState::of(*rig.model);
        QCOMPARE(s.phase, Phase::running);
        QCOMPARE(s.machine, QStringLiteral("banco"));
        QCOMPARE(s.connected, 2);
        // Approval still pending reads as open at login, which is what ticks the toggle in the
        // table above; the exact status travels beside it for the warning row.
        QVERIFY(s.openAtLogin);
        QCOMPARE(s.loginStatus, LoginItem::Status::requiresApproval);
    }

    void pauseAndResume()
    {
        UiRig rig;
        int quits = 0;
        MenuContent menu(*rig.model, *rig.server, rig.services, [](const QString&) {}, [&] { ++quits; });
        rig.server->start();
        QVERIFY(rig.server->childRunning());

        // Pausing takes effect in two steps. The flag, its stored copy under "inPausa" and the
        // stopped phase are there when trigger() returns, while the process needs time to end and
        // is waited for.
        menu.trigger(MenuItem::Action::pause);
        QVERIFY(rig.model->paused());
        QVERIFY(rig.inst.defaults.boolean("inPausa"));
        QCOMPARE(rig.model->phase(), Phase::stopped);
        QTRY_VERIFY(!rig.server->childRunning());

        // Resuming mirrors this: the flag, the stored copy and the child process are checked at
        // once, but the running phase has to wait until a poll gets an answer.
        menu.trigger(MenuItem::Action::resume);
        QVERIFY(!rig.model->paused());
        QVERIFY(!rig.inst.defaults.boolean("inPausa"));
        QVERIFY(rig.server->childRunning());
        // The follow-up polls find the fixture answering.
        QTRY_COMPARE(rig.model->phase(), Phase::running);

        // A restart is recognised by a new process id. Between the old process and the new one
        // process() may be null, so the wait below tests the pointer before asking for the id;
        // without that test a poll in the gap would crash.
        const qint64 before = rig.server->process()->processId();
        menu.trigger(MenuItem::Action::restart);
        QCOMPARE(rig.model->phase(), Phase::starting);
        QTRY_VERIFY(rig.server->process() && rig.server->process()->processId() != before);
        QCOMPARE(quits, 0);
    }

    void windowsOpenInFront()
    {
        UiRig rig;
        QStringList opened;
        // The open callback writes into the same list as the presence fake, so one comparison
        // proves the order of both. The application is brought to the front before the window
        // opens and again after it.
        MenuContent menu(*rig.model, *rig.server, rig.services, [&](const QString& id) {
            opened << id;
            rig.presence.calls << "open:" + id;
        }, [] {});
        // Starting from the icon alone is what makes "withWindows" the first call; the log window
        // opened afterwards finds windows present and skips that step.
        rig.presence.current = WindowPresence::Mode::iconOnly;
        menu.trigger(MenuItem::Action::openPanel);
        QCOMPARE(rig.presence.calls, (QStringList{"withWindows", "front", "open:pannello", "front"}));
        rig.presence.calls.clear();
        // Already with windows: left alone, still brought to the front.
        menu.trigger(MenuItem::Action::openLog);
        QCOMPARE(rig.presence.calls, (QStringList{"front", "open:registro", "front"}));
        QCOMPARE(opened, (QStringList{"pannello", "registro"}));
    }

    void startAtLogin()
    {
        UiRig rig;
        MenuContent menu(*rig.model, *rig.server, rig.services, [](const QString&) {}, [] {});
        // The same action goes both ways: it registers when start at login is off and unregisters
        // when it is on. The call counts show that each trigger reached the login item once.
        menu.trigger(MenuItem::Action::toggleOpenAtLogin);
        QCOMPARE(rig.inst.loginItem.registerCalls, 1);
        QVERIFY(rig.model->openAtLogin());
        menu.trigger(MenuItem::Action::toggleOpenAtLogin);
        QCOMPARE(rig.inst.loginItem.unregisterCalls, 1);
        QVERIFY(!rig.model->openAtLogin());
    }

    // While the uninstall question waits, the menu (which another process
    // draws, so it stays live) takes no action: no second question, no
    // start, no quit.
    void nothingWhileAQuestionIsOpen()
    {
        UiRig rig;
        int quits = 0;
        QStringList opened;
        MenuContent menu(*rig.model, *rig.server, rig.services, [&](const QString& id) { opened << id; },
                         [&] { ++quits; });
        // Answer 1 is "Annulla", so the outer uninstall ends without effect, and whatever changes
        // after it could only come from the actions tried inside the question.
        rig.alerts.answer = 1;
        bool ran = false;
        // This runs inside trigger(uninstall), while the question is still waiting, so the calls
        // below re-enter the same menu. A failed check leaves just the lambda, not the test; ran
        // is set last so that the test also stops if the lambda ended early or was not called at
        // all.
        rig.alerts.onAsk = [&] {
            using Action = MenuItem::Action;
            for (Action a : {Action::uninstall, Action::resume, Action::restart, Action::openPanel, Action::quit})
                menu.trigger(a);
            // and it says why.
            QCOMPARE(menu.items().constFirst().label, QStringLiteral("Rispondi prima alla domanda aperta."));
            QVERIFY(menu.items().constFirst().shown);
            ran = true;
        };
        // The server was not started beforehand, so a child process afterwards would mean that
        // resume or restart had slipped through. One question asked means the nested uninstall did
        // not add a second.
        menu.trigger(MenuItem::Action::uninstall);
        QVERIFY(ran);
        QCOMPARE(rig.alerts.asked.size(), 1);
        QVERIFY(!rig.server->childRunning());
        QVERIFY(opened.isEmpty());
        QCOMPARE(quits, 0);
        // Answered: the menu acts again.
        QVERIFY(!menu.items().constFirst().shown);
        // The hook is dropped before the menu is used again, so a question asked later would not
        // repeat the nested checks.
        rig.alerts.onAsk = {};
        menu.trigger(MenuItem::Action::resume);
        QVERIFY(rig.server->childRunning());
    }

    // The question lists what goes, each with its place and size, and names
    // the program's folder only where it is the user's to move.
    void uninstallQuestionNamesWhatGoes_data()
    {
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QStringList>("expected");
        const QStringList kept{"La libreria dei brani nella cartella Musica resta."};
        // In test mode the folders sit together under ROOT/supporto, and neither the transcriber's
        // models nor the login entry is listed, although the test writes a login entry in this
        // case too. ROOT stands for the rig's temporary folder and is filled in just before the
        // comparison.
        QTest::newRow("one folder")
            << true << "by hand"
            << QStringList{"Il server si ferma e si cancellano:",
                           "• dati del server: chiavi, inviti, utenti — ROOT/supporto/dati, 1,2 GB",
                           "• modelli del server — ROOT/supporto/models, meno di 1 MB",
                           "• codice del server scaricato — ROOT/supporto/codice, meno di 1 MB",
                           "• cache — ROOT/supporto/cache, meno di 1 MB",
                           "• registro — ROOT/supporto/Tivoro.log, meno di 1 MB"} +
                   kept + QStringList{"Poi sposta la cartella del programma (ROOT/Tivoro) nel cestino."};
        const QStringList home{"Il server si ferma e si cancellano:",
                               "• dati del server: chiavi, inviti, utenti — ~/.local/share/Tivoro/dati, 1,2 GB",
                               "• modelli del server — ~/.local/share/Tivoro/models, meno di 1 MB",
                               "• codice del server scaricato — ~/.local/share/Tivoro/codice, meno di 1 MB",
                               "• cache — ~/.cache/Tivoro, meno di 1 MB",
                               "• registro — ~/.local/state/Tivoro/Tivoro.log, meno di 1 MB",
                               "• modelli del trascrittore — ~/.local/share/trascrivi/modelli, 25 MB",
                               "• avvio all'accesso — ~/.config/autostart/TivoroAdmin.desktop, meno di 1 MB"};
        QTest::newRow("under the home") << false << "by hand"
                                        << home + kept +
                                               QStringList{"Poi sposta la cartella del programma (ROOT/Tivoro) nel cestino."};
        // The last line depends on how the program got there: by hand, the folder goes to the bin;
        // from a package, the package is to be removed; from a build folder, there is no such line
        // and the list ends with the note on the music library.
        QTest::newRow("package") << false << "package" << home + kept + QStringList{"Poi rimuovi il pacchetto tivoro."};
        // A build folder is the developer's: nothing to throw away.
        QTest::newRow("build folder") << false << "build" << home + kept;
    }
    void uninstallQuestionNamesWhatGoes()
    {
        QFETCH(bool, testMode);
        QFETCH(QString, installed);
        QFETCH(QStringList, expected);
        UiRig rig(testMode);
        // With the home set to the rig's own, paths below it are shortened to "~" in the question.
        // "by hand" leaves both flags false, so it is the case without a special mark.
        rig.paths.home = rig.inst.home;
        rig.paths.managed = installed == "package";
        rig.paths.builtHere = installed == "build";
        rig.inst.loginItem.path = rig.inst.home + "/.config/autostart/TivoroAdmin.desktop";
        writeFile(rig.inst.loginItem.path, "[Desktop Entry]\n");
        // The server has to run first: starting it leaves the data folder in place, and the large
        // file below is opened inside that folder.
        rig.server->start();
        QVERIFY(rig.server->childRunning());
        // Sizes as they add up: a large sparse file in the data, 25 MB of
        // speech models in two files.
        QFile big(rig.server->folders().data + "/utenti.json");
        // resize() sets the length without writing content, so the size in the question must come
        // from file lengths. 1,234,567,890 bytes is 1.23 in units of a thousand million, shown as
        // "1,2 GB" with an Italian comma.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(1'234'567'890));
        big.close();
        if (!testMode) {
            const QString models = rig.inst.home + "/.local/share/trascrivi/modelli";
            // Guards the setup: if the server did not list this folder, the files would land where
            // the question does not look. Their lengths, 24,700,000 and 400,000, add up to 25.1
            // million bytes, shown as "25 MB", and they lie two levels down, so the sum has to go
            // into subfolders.
            QVERIFY(rig.server->folders().transcriberModels().contains(models));
            QFile a(models + "/openai/whisper-small/model.safetensors"), b(models + "/openai/whisper-small/config.json");
            QVERIFY(QDir().mkpath(QFileInfo(a).path()));
            QVERIFY(a.open(QIODevice::WriteOnly) && a.resize(24'700'000) && b.open(QIODevice::WriteOnly) && b.resize(400'000));
        }
        rig.alerts.answer = 1;
        MenuContent menu(*rig.model, *rig.server, rig.services, [](const QString&) {}, [] {});
        menu.trigger(MenuItem::Action::uninstall);
        QCOMPARE(rig.alerts.asked.size(), 1);
        QCOMPARE(rig.alerts.asked.first().style, Alerts::Style::critical);
        // replaceInStrings() changes the fetched copy in place and returns it, so the comparison
        // sees the real paths. Splitting by line checks the order of the entries as well as their
        // text.
        QCOMPARE(rig.alerts.asked.first().informative.split(u'\n'),
                 expected.replaceInStrings("ROOT", rig.inst.root));
    }

    void uninstall_data()
    {
        QTest::addColumn<int>("answer");
        // The number is the index of the button, 0 for "Cancella i dati" and 1 for "Annulla"; -1
        // is a question closed without a choice, which must count as a refusal.
        QTest::newRow("Annulla") << 1;
        QTest::newRow("closed") << -1;
        QTest::newRow("Cancella i dati") << 0;
    }
    void uninstall()
    {
        QFETCH(int, answer);
        UiRig rig;
        int quits = 0;
        MenuContent menu(*rig.model, *rig.server, rig.services, [](const QString&) {}, [&] { ++quits; });
        rig.server->start();
        QVERIFY(rig.server->childRunning());
        const QString data = rig.server->folders().data;
        QVERIFY(QFileInfo::exists(data));
        rig.alerts.answer = answer;

        menu.trigger(MenuItem::Action::uninstall);
        QCOMPARE(rig.alerts.asked.size(), 1);
        const FakeAlerts::Asked& asked = rig.alerts.asked.first();
        QCOMPARE(asked.message, QStringLiteral("Disinstallare Tivoro Admin?"));
        QVERIFY(asked.informative.startsWith("Il server si ferma e si cancellano:\n• dati del server"));
        QCOMPARE(asked.buttons, (QStringList{"Cancella i dati", "Annulla"}));
        QCOMPARE(asked.style, Alerts::Style::critical);

        if (answer != 0) {
            // Nothing signals that nothing happened, so the event loop gets 200 ms in which a
            // deletion or a quit begun by mistake would show.
            QTest::qWait(200);
            QVERIFY(rig.server->childRunning());
            QVERIFY(QFileInfo::exists(data));
            QVERIFY(rig.viewer.shownItems.isEmpty());
            QCOMPARE(quits, 0);
            return;
        }
        // Quitting comes last in the uninstall, so once it has been counted the stopped server,
        // the deleted data and the program shown in the file viewer can be checked without further
        // waiting.
        QTRY_COMPARE(quits, 1);
        QVERIFY(!rig.server->childRunning());
        QVERIFY(!QFileInfo::exists(data));
        QCOMPARE(rig.viewer.shownItems, QStringList{rig.paths.application});
    }

    // Beside a supervisor that runs already, its server still uses the
    // data: the uninstall stops it first and removes nothing until it has
    // gone.
    void uninstallWhileJoined()
    {
        UiRig rig;
        int quits = 0;
        MenuContent menu(*rig.model, *rig.server, rig.services, [](const QString&) {}, [&] { ++quits; });
        QByteArrayList sent;
        // follow() makes the model act as joined and hands it a way to send; what the menu sends
        // is collected here instead of reaching a supervisor.
        rig.model->follow([&sent](const QByteArray& command) { sent << command; });
        const QString data = rig.server->folders().data;
        // The rig's own server is not started in this test, so the data folder has to be made by
        // hand to have something to delete.
        QVERIFY(QDir().mkpath(data));
        rig.alerts.answer = 0;

        menu.trigger(MenuItem::Action::uninstall);
        QCOMPARE(sent, QByteArrayList{SupervisorCommand::quit});
        // The supervisor takes its time to stop its server.
        QTest::qWait(300);
        QVERIFY(QFileInfo::exists(data));
        QCOMPARE(quits, 0);

        // Stands for the supervisor having gone. The uninstall was held back until this point, and
        // now it removes the data and quits without another trigger.
        rig.model->unfollow();
        QTRY_COMPARE(quits, 1);
        QVERIFY(!QFileInfo::exists(data));
    }

    // "Ferma il server del servizio…" sends the stop only once it is
    // confirmed.
    void stopTheServicesServer_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("sent");
        QTest::newRow("Ferma il server") << 0 << true;
        QTest::newRow("Annulla") << 1 << false;
        QTest::newRow("closed") << -1 << false;
    }
    void stopTheServicesServer()
    {
        QFETCH(int, answer);
        QFETCH(bool, sent);
        UiRig rig;
        MenuContent menu(*rig.model, *rig.server, rig.services, [](const QString&) {}, [] {});
        QByteArrayList commands;
        // Joined as in the uninstall above, but here the quit command is the whole effect:
        // confirmed, it is sent once; cancelled or closed, the list stays empty.
        rig.model->follow([&commands](const QByteArray& command) { commands << command; });
        rig.alerts.answer = answer;
        menu.trigger(MenuItem::Action::stopSupervisor);
        QCOMPARE(rig.alerts.asked.size(), 1);
        QCOMPARE(rig.alerts.asked.first().message, QStringLiteral("Fermare il server del servizio?"));
        QCOMPARE(rig.alerts.asked.first().buttons, (QStringList{"Ferma il server", "Annulla"}));
        QCOMPARE(commands, sent ? QByteArrayList{SupervisorCommand::quit} : QByteArrayList{});
    }
};

QTEST_MAIN(MenuContentTest)
#include "MenuContentTest.moc"
