#include "ui/ServerAppDelegate.h"

#include "platform/Alerts.h"
#include "platform/PlatformTexts.h"
#include "platform/WindowPresence.h"
#include "status/ServerStatus.h"
#include "supervision/EmbeddedServer.h"
#include "supervision/LegacyTakeover.h"
#include "ui/FirstLaunch.h"
#include "ui/WindowOpener.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

ServerAppDelegate::ServerAppDelegate(EmbeddedServer& server, ServerStatus& model, PlatformServices services,
                                     QStringList arguments, WindowList windows, QObject* parent)
    : QObject(parent), server(server), model(model), services(services), arguments(std::move(arguments)),
      windows(std::move(windows))
{
    Q_ASSERT(services.defaults && services.alerts && services.presence && services.texts);
}

bool ServerAppDelegate::applicationDidFinishLaunching()
{
    WindowPresence& presence = *services.presence;
    presence.keepRunning(tr("Il server Tivoro è acceso"));
    presence.setMode(WindowPresence::Mode::iconOnly);

    // Beside a supervisor that runs already, the older installation and
    // the server are that supervisor's.
    const bool own = !model.joined();
    if (own && LegacyTakeover::settle(server, arguments) == LegacyTakeover::Outcome::askFirst) {
        presence.bringToFront();
        const int chosen = services.alerts->ask(LegacyTakeover::questionMessage(),
                                                services.texts->legacyQuestionInformative,
                                                LegacyTakeover::questionButtons());
        if (chosen != 0)
            return false;
        server.replaceLegacy();
    }

    // Through the model rather than the supervisor alone: the follow-up
    // polls of a start then show the server as soon as it answers, instead
    // of at the first regular poll five seconds on.
    if (own && !model.paused())
        model.launch();
    model.refreshSoon();
    FirstLaunch::run(*services.defaults, *services.alerts, presence, *services.texts, model);
    return true;
}

bool ServerAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        WindowOpener::open(WindowOpener::panel);
    return true;
}

ServerAppDelegate::TerminateReply ServerAppDelegate::applicationShouldTerminate(std::function<void()> reply)
{
    // Also after a pause, while a worker of the stopped server is still
    // ending: quitting now would leave it behind.
    if (!server.childRunning() && !server.groupRunning()) {
        // A launch still waiting for the port must not follow the quit.
        server.stop();
        return TerminateReply::terminateNow;
    }
    [](QPointer<ServerAppDelegate> self, EmbeddedServer* server, std::function<void()> reply) -> QCoro::Task<> {
        co_await server->stopAndWait();
        if (self && reply)
            reply();
    }(this, &server, std::move(reply));
    return TerminateReply::terminateLater;
}

void ServerAppDelegate::windowWillClose(const void* window)
{
    // One turn later: by then the closing window is on its way out and
    // whatever it leaves visible is settled.
    QTimer::singleShot(0, this, [this, window] { WindowPresencePolicy::iconOnlyWithoutWindows(window, windows(), *services.presence); });
}
