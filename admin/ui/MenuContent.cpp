#include "ui/MenuContent.h"

#include "edition/AdminEdition.h"
#include "platform/Alerts.h"
#include "platform/FileViewer.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformTexts.h"
#include "platform/WindowPresence.h"
#include "status/StatusTexts.h"
#include "supervision/EmbeddedServer.h"
#include "supervision/FileSteps.h"
#include "ui/WindowOpener.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>

namespace {
// The supervisor's own stop waits 10 s for its server, and SIGKILL comes
// 8 s after SIGTERM: past this, something else is wrong.
constexpr std::chrono::seconds supervisorStopWait(30);
} // namespace

MenuState MenuState::of(const ServerStatus& model)
{
    MenuState s;
    s.phase = model.phase();
    s.paused = model.paused();
    s.machine = model.machine();
    s.working = model.working();
    s.prefetching = model.prefetching();
    s.connected = model.connected();
    s.pendingRequests = model.pendingRequests();
    s.lastError = model.lastError();
    s.loginStatus = model.loginItemStatus();
    s.openAtLogin = s.loginStatus == LoginItem::Status::enabled || s.loginStatus == LoginItem::Status::requiresApproval;
    s.joined = model.joined();
    s.serverIsAService = model.serverIsAService();
    return s;
}

QList<MenuItem> MenuContent::items(const MenuState& s, const PlatformTexts& texts)
{
    using Kind = MenuItem::Kind;
    using Action = MenuItem::Action;
    using Phase = ServerStatus::Phase;
    const bool running = s.phase == Phase::running;
    const bool installed = s.phase != Phase::notInstalled;
    const bool offerResume = s.paused || s.phase == Phase::stopped;

    using Item = MenuItem;
    QList<MenuItem> all{
        Item::line(tr("Rispondi prima alla domanda aperta.")).shownIf(s.questionOpen),
        Item::line(StatusTexts::statusLine(s.phase, s.paused, s.machine)),
        Item::line(StatusTexts::separationLine(s.working, s.prefetching)).shownIf(running),
        Item::line(StatusTexts::connectedLine(s.connected)).shownIf(running),
        Item::separator(),
        Item::button(texts.showInstallerItem, Action::showInstaller).shownIf(!installed),
        Item::button(tr("Riprendi"), Action::resume).shownIf(installed && offerResume),
        Item::button(tr("Metti in pausa"), Action::pause).shownIf(installed && !offerResume),
        Item::button(tr("Riavvia"), Action::restart).shownIf(installed).enabledIf(s.phase != Phase::stopped),
        // Quitting the tray leaves a followed supervisor running; stopping
        // it is a decision of its own.
        Item::button(tr("Ferma il server del servizio…"), Action::stopSupervisor).shownIf(s.joined),
        Item::separator(),
        Item::button(StatusTexts::requestsLabel(s.pendingRequests), Action::openPanel).shownIf(s.pendingRequests > 0),
        Item::button(tr("Apri Tivoro Admin"), Action::openPanel).withShortcut(QStringLiteral("Ctrl+P")),
        Item::button(tr("Registro del server"), Action::openLog).withShortcut(QStringLiteral("Ctrl+L")),
        Item::separator(),
        Item::toggle(s.serverIsAService ? tr("Attiva all'avvio (solo l'icona: il server è del servizio)")
                                        : tr("Attiva all'avvio"),
                     s.openAtLogin, Action::toggleOpenAtLogin),
        Item::button(texts.loginApprovalItem, Action::askLoginApproval)
            .shownIf(s.openAtLogin && s.loginStatus == LoginItem::Status::requiresApproval),
        Item::line(s.lastError).shownIf(!s.lastError.isEmpty()),
        Item::button(tr("Disinstalla…"), Action::uninstall),
        Item::button(s.joined ? tr("Esci (il servizio resta acceso)") : tr("Esci (ferma il server)"), Action::quit)
            .withShortcut(QStringLiteral("Ctrl+Q")),
    };
    // The menu stays readable, but nothing in it can be chosen until the
    // question is answered (see trigger()).
    if (s.questionOpen)
        for (MenuItem& item : all)
            if (item.kind == Kind::button || item.kind == Kind::toggle)
                item.enabled = false;
    return all;
}

MenuContent::MenuContent(ServerStatus& model, EmbeddedServer& server, PlatformServices services,
                         std::function<void(const QString&)> openWindow, std::function<void()> quit, QObject* parent)
    : QObject(parent), model(model), server(server), services(services), openWindow(std::move(openWindow)),
      quit(std::move(quit))
{
    Q_ASSERT(services.alerts && services.presence && services.texts && services.fileViewer && services.paths);
}

QList<MenuItem> MenuContent::items() const
{
    MenuState state = MenuState::of(model);
    state.questionOpen = services.alerts->questionOpen();
    return items(state, *services.texts);
}

void MenuContent::trigger(MenuItem::Action action)
{
    using Action = MenuItem::Action;
    // While a question waits for its answer the menu stays shown but does
    // nothing: a start, an uninstall or a quit in the middle of the launch
    // question or of the uninstall question would act on a decision not yet
    // made (and a second uninstall question would open on top of the first).
    if (services.alerts->questionOpen())
        return;
    switch (action) {
    case Action::none:
        return;
    case Action::showInstaller:
        model.showInstaller();
        return;
    case Action::resume:
        model.resume();
        return;
    case Action::pause:
        model.pause();
        return;
    case Action::restart:
        model.restart();
        return;
    case Action::stopSupervisor:
        stopSupervisor();
        return;
    case Action::openPanel:
        show(WindowOpener::panel);
        return;
    case Action::openLog:
        show(WindowOpener::log);
        return;
    case Action::toggleOpenAtLogin:
        model.setOpenAtLogin(!model.openAtLogin());
        return;
    case Action::askLoginApproval:
        model.askLoginApproval();
        return;
    case Action::uninstall:
        uninstall();
        return;
    case Action::quit:
        quit();
        return;
    }
}

void MenuContent::show(const QString& identifier)
{
    WindowPresence& presence = *services.presence;
    if (presence.mode() != WindowPresence::Mode::withWindows)
        presence.setMode(WindowPresence::Mode::withWindows);
    presence.bringToFront();
    openWindow(identifier);
    presence.bringToFront();
}

QString MenuContent::uninstallMessage() const
{
    return tr("Disinstallare ") + services.texts->programName + QStringLiteral("?");
}

namespace {
// A size as the question tells it: whole megabytes, gigabytes with one
// decimal.
QString sizeText(qint64 bytes)
{
    constexpr qint64 mega = 1000 * 1000;
    if (bytes < mega)
        return MenuContent::tr("meno di 1 MB");
    if (bytes < 1000 * mega)
        return MenuContent::tr("%1 MB").arg(bytes / mega);
    const qint64 tenths = (bytes + 50 * mega) / (100 * mega);
    return MenuContent::tr("%1,%2 GB").arg(tenths / 10).arg(tenths % 10);
}
} // namespace

QString MenuContent::uninstallInformative() const
{
    const PlatformPaths& paths = *services.paths;
    QStringList lines{tr("Il server si ferma e si cancellano:")};
    for (const EmbeddedServer::Removal& removal : server.removals()) {
        if (removal.path.isEmpty() || !FileSteps::exists(removal.path))
            continue;
        lines << tr("• %1 — %2, %3")
                     .arg(removal.what, paths.shown(removal.path), sizeText(FileSteps::sizeOf(removal.path)));
    }
    lines << tr("La libreria dei brani nella cartella Musica resta.");
    // The program's own folder is named only where it is the user's to
    // move: the package manager owns an installed one, and a build folder
    // is the developer's.
    if (paths.packageManaged())
        lines << services.texts->uninstallLastStepPackaged;
    else if (!paths.builtInPlace())
        lines << services.texts->uninstallLastStep.arg(paths.shown(QDir::cleanPath(paths.applicationFolder())));
    return lines.join(u'\n');
}

void MenuContent::uninstall()
{
    services.presence->bringToFront();
    const int chosen = services.alerts->ask(uninstallMessage(), uninstallInformative(),
                                            {tr("Cancella i dati"), tr("Annulla")}, Alerts::Style::critical);
    if (chosen != 0)
        return;
    [](QPointer<MenuContent> self, EmbeddedServer* server, ServerStatus* model) -> QCoro::Task<> {
        // A followed supervisor's server still uses the data: it stops
        // first, with its supervisor, and only then is anything removed.
        if (model->joined()) {
            model->stopSupervisor();
            const QDeadlineTimer deadline(supervisorStopWait);
            while (self && model->joined() && !deadline.hasExpired())
                co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            if (!self)
                co_return;
        }
        co_await server->removeAllData();
        if (!self)
            co_return;
        self->revealApplication();
        self->quit();
    }(this, &server, &model);
}

// Nothing is lost by it: the server comes back with "Riprendi" or with the
// service's next start, so its question defaults to its first button.
void MenuContent::stopSupervisor()
{
    services.presence->bringToFront();
    const int chosen = services.alerts->ask(
        tr("Fermare il server del servizio?"),
        tr("Il servizio che tiene acceso il server si ferma, e il server con lui; l'icona resta. Per riaccenderlo: "
           "«Riprendi» da qui, oppure systemctl --user start tivoro."),
        {tr("Ferma il server"), tr("Annulla")});
    if (chosen == 0)
        model.stopSupervisor();
}

void MenuContent::revealApplication()
{
    // The package manager owns an installed package's folder: showing it
    // would invite the user to delete files that dpkg still lists. A build
    // folder is nothing to throw away either.
    if (services.paths->packageManaged() || services.paths->builtInPlace())
        return;
    services.fileViewer->showItem(QDir::cleanPath(services.paths->applicationFolder()));
}
