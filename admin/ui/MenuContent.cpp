#include "ui/MenuContent.h"

#include "edition/AdminEdition.h"
#include "platform/Alerts.h"
#include "platform/DockPlatform.h"
#include "platform/FileViewer.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformTexts.h"
#include "status/StatusTexts.h"
#include "supervision/EmbeddedServer.h"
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

MenuState MenuState::of(const MacServer& model)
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

QList<MenuItem> MenuContent::items(const MenuState& s)
{
    using Kind = MenuItem::Kind;
    using Action = MenuItem::Action;
    using Phase = MacServer::Phase;
    const bool running = s.phase == Phase::running;
    const bool installed = s.phase != Phase::notInstalled;
    const bool offerResume = s.paused || s.phase == Phase::stopped;

    const auto text = [](QString label, bool shown) {
        return MenuItem{Kind::text, std::move(label), shown, false, false, {}, Action::none};
    };
    const auto separator = [] { return MenuItem{Kind::separator, {}, true, true, false, {}, Action::none}; };
    const auto button = [](QString label, bool shown, Action action, bool enabled = true, QString shortcut = {}) {
        return MenuItem{Kind::button, std::move(label), shown, enabled, false, std::move(shortcut), action};
    };

    return {
        text(StatusTexts::statusLine(s.phase, s.paused, s.machine), true),
        text(StatusTexts::separationLine(s.working, s.prefetching), running),
        text(StatusTexts::connectedLine(s.connected), running),
        separator(),
        button(tr("Server non installato: mostra l'installatore…"), !installed, Action::showInstaller),
        button(tr("Riprendi"), installed && offerResume, Action::resume),
        button(tr("Metti in pausa"), installed && !offerResume, Action::pause),
        button(tr("Riavvia"), installed, Action::restart, s.phase != Phase::stopped),
        // Quitting the tray leaves a followed supervisor running; stopping
        // it is a decision of its own.
        button(tr("Ferma il server del servizio…"), s.joined, Action::stopSupervisor),
        separator(),
        button(StatusTexts::requestsLabel(s.pendingRequests), s.pendingRequests > 0, Action::openPanel),
        button(tr("Apri Tivoro Admin"), true, Action::openPanel, true, QStringLiteral("Ctrl+P")),
        button(tr("Registro del server"), true, Action::openLog, true, QStringLiteral("Ctrl+L")),
        separator(),
        MenuItem{Kind::toggle,
                 s.serverIsAService ? tr("Attiva all'avvio (solo l'icona: il server è del servizio)")
                                    : tr("Attiva all'avvio"),
                 true,
                 true,
                 s.openAtLogin,
                 {},
                 Action::toggleOpenAtLogin},
        button(tr("\u26A0\uFE0E Attiva all'avvio: da approvare in Elementi login…"),
               s.openAtLogin && s.loginStatus == LoginItem::Status::requiresApproval, Action::askLoginApproval),
        text(s.lastError, !s.lastError.isEmpty()),
        button(tr("Disinstalla…"), true, Action::uninstall),
        button(s.joined ? tr("Esci (il servizio resta acceso)") : tr("Esci (ferma il server)"), true, Action::quit, true,
               QStringLiteral("Ctrl+Q")),
    };
}

MenuContent::MenuContent(MacServer& model, EmbeddedServer& server, PlatformServices services,
                         std::function<void(const QString&)> openWindow, std::function<void()> quit, QObject* parent)
    : QObject(parent), model(model), server(server), services(services), openWindow(std::move(openWindow)),
      quit(std::move(quit))
{
    Q_ASSERT(services.alerts && services.dock && services.texts && services.fileViewer && services.paths);
}

QList<MenuItem> MenuContent::items() const
{
    return items(MenuState::of(model));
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
    DockPlatform& dock = *services.dock;
    if (dock.activationPolicy() != DockPlatform::ActivationPolicy::regular)
        dock.setActivationPolicy(DockPlatform::ActivationPolicy::regular);
    dock.activate();
    openWindow(identifier);
    dock.activate();
}

QString MenuContent::uninstallMessage() const
{
    return tr("Disinstallare ") + AdminEdition::name() + QStringLiteral("?");
}

QString MenuContent::uninstallInformative() const
{
    const bool packaged = services.paths->packageManaged();
    return services.texts->uninstallInformative + u' ' +
           (packaged ? services.texts->uninstallLastStepPackaged : services.texts->uninstallLastStep);
}

void MenuContent::uninstall()
{
    services.dock->activate();
    const int chosen = services.alerts->ask(uninstallMessage(), uninstallInformative(),
                                            {tr("Cancella i dati"), tr("Annulla")}, Alerts::Style::critical);
    if (chosen != 0)
        return;
    [](QPointer<MenuContent> self, EmbeddedServer* server, MacServer* model) -> QCoro::Task<> {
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
    services.dock->activate();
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
    // would invite the user to delete files that dpkg still lists.
    if (services.paths->packageManaged())
        return;
    services.fileViewer->showItem(QDir::cleanPath(services.paths->applicationFolder()));
}
