#include "ui/AdminApp.h"

#include "menu/MenuRenderer.h"
#include "platform/Alerts.h"
#include "platform/WindowPresence.h"
#include "status/ServerStatus.h"
#include "status/StatusTexts.h"
#include "supervision/EmbeddedServer.h"
#include "supervision/SupervisorLog.h"
#include "ui/MenuContent.h"
#include "ui/PanelHost.h"
#include "ui/ServerAppDelegate.h"
#include "ui/StatusIconView.h"
#include "ui/StatusView.h"
#include "ui/WindowOpener.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// The small status window that a click on the icon opens where our menu
// cannot open there (Wayland); never passed to the window-opening hook.
const QString statusScene = QStringLiteral("stato");
} // namespace

AdminApp::AdminApp(EmbeddedServer& server, ServerStatus& model, PlatformServices services, QStringList arguments,
                   Contents contents, std::chrono::milliseconds trayWait, QObject* parent)
    : QObject(parent), server(server), model(model), services(services), trayWait(trayWait)
{
    scenes = new WindowScenes(this);
    scenes->add({WindowOpener::log, tr("Registro del server"), QSize(960, 600), std::move(contents.log)});
    scenes->add({statusScene, tr("Stato del server"), QSize(320, 0), [this] {
                     auto* view = new StatusView([this](MenuItem::Action a) { content->trigger(a); });
                     view->setItems(rendered);
                     return view;
                 }});

    // The panel's web engine stays out of this process: its window is a
    // program of its own while it is open, and takes its memory with it.
    panel = new PanelHost(PanelHost::defaultProgram(), server.port(), this);
    connect(&model, &ServerStatus::changed, panel, [this] {
        panel->setPaused(this->model.paused());
        panel->setPhase(this->model.phase());
    });
    connect(panel, &PanelHost::resumeRequested, &model, &ServerStatus::resume);
    connect(panel, &PanelHost::installerRequested, &model, &ServerStatus::showInstaller);
    // Its closing is a window closing like any other; without a tray the
    // panel window is the application, and closing it quits.
    connect(panel, &PanelHost::closed, this, [this] {
        delegate->windowWillClose(panel);
        if (noTray)
            quit();
    });
    // Its menu bar carries the server's menu without a tray.
    connect(panel, &PanelHost::chosen, this, [this](MenuItem::Action a) { content->trigger(a); });

    delegate = new ServerAppDelegate(server, model, services, std::move(arguments), [this] { return windowList(); },
                                     this);
    QApplication::setQuitOnLastWindowClosed(delegate->applicationShouldTerminateAfterLastWindowClosed());

    content = new MenuContent(
        model, server, services, [this](const QString& id) { present(id); }, [this] { quit(); }, this);

    trayMenu = std::make_unique<QMenu>();
    icon = new StatusIconView(trayMenu.get(), this);
    // Where the menu cannot open at the pointer, a click on the icon opens
    // a small window with the same lines and commands: the panel's web
    // engine (hundreds of megabytes) only starts when its page is asked for.
    connect(icon, &StatusIconView::clicked, this, [this] {
        if (StatusIconView::menuOpensAtPointer())
            trayMenu->popup(QCursor::pos());
        else
            scenes->open(statusScene);
    });

    // A poll changes several fields in a row: one rendering once they have
    // all landed.
    coalesce = new QTimer(this);
    coalesce->setSingleShot(true);
    coalesce->setInterval(0);
    connect(coalesce, &QTimer::timeout, this, &AdminApp::render);
    connect(&model, &ServerStatus::changed, coalesce, qOverload<>(&QTimer::start));

    // While a question waits, the menu says so; a panel window held back
    // for it opens once it is answered.
    services.alerts->whenQuestionsChange([this] {
        coalesce->start();
        if (panelAfterQuestion && !this->services.alerts->questionOpen()) {
            panelAfterQuestion = false;
            if (!quitting && !panel->isShown())
                openWindow(WindowOpener::panel);
        }
    });

    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { quit(); });
    qApp->installEventFilter(this);
}

AdminApp::~AdminApp()
{
    services.alerts->whenQuestionsChange({});
    qApp->removeEventFilter(this);
    if (WindowOpener::isSet())
        WindowOpener::set({});
}

bool AdminApp::launch()
{
    render();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        showIcon();
    else
        lookForTray();
    return delegate->applicationDidFinishLaunching();
}

void AdminApp::lookForTray()
{
    // At login the tray host may come up after us; under a desktop without
    // any, the panel window takes the menu.
    auto* poll = new QTimer(this);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    poll->setInterval(250);
    connect(poll, &QTimer::timeout, this, [this, poll, clock] {
        if (quitting) {
            poll->deleteLater();
        } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
            poll->deleteLater();
            showIcon();
        } else if (clock->elapsed() >= trayWait.count()) {
            poll->deleteLater();
            useWindowMenu();
        }
    });
    poll->start();
}

void AdminApp::openWindow(const QString& identifier)
{
    WindowPresence& presence = *services.presence;
    if (presence.mode() != WindowPresence::Mode::withWindows)
        presence.setMode(WindowPresence::Mode::withWindows);
    presence.bringToFront();
    present(identifier);
}

void AdminApp::present(const QString& identifier)
{
    if (identifier == WindowOpener::panel) {
        panel->setPaused(model.paused());
        panel->open(model.phase());
    } else {
        scenes->open(identifier);
    }
}

void AdminApp::showIcon()
{
    iconShown = true;
    icon->show(model.phase(), model.working(), StatusTexts::statusLine(model));
    // The status icon installs the hook each time it appears.
    WindowOpener::set([this](const QString& id) { openWindow(id); });
}

void AdminApp::useWindowMenu()
{
    noTray = true;
    // Said in the log: "why is there no icon" has its answer there.
    SupervisorLog(server.folders().logFile)
        .note(QStringLiteral("nessuna area di notifica: il menù è nella finestra del pannello"));
    panel->setMenu(rendered);
    WindowOpener::set([this](const QString& id) { openWindow(id); });
    // The panel is another program's window: opened now it would cover a
    // question that waits for its answer (the first launch's, at the same
    // moment), leaving the person a window whose menu does nothing.
    if (services.alerts->questionOpen())
        panelAfterQuestion = true;
    else
        openWindow(WindowOpener::panel);
}

void AdminApp::render()
{
    const QList<MenuItem> items = content->items();
    // Only a changed menu is rebuilt: every rebuild is a layout update that
    // the tray host reads again over D-Bus.
    if (items != rendered) {
        rendered = items;
        const auto chosen = [this](MenuItem::Action a) { content->trigger(a); };
        MenuRenderer::render(*trayMenu, rendered, chosen);
        if (noTray)
            panel->setMenu(rendered);
        if (QMainWindow* window = scenes->window(statusScene))
            if (auto* view = qobject_cast<StatusView*>(window->centralWidget()))
                view->setItems(rendered);
    }
    if (iconShown && !quitting)
        icon->show(model.phase(), model.working(), StatusTexts::statusLine(model));
}

void AdminApp::reopen()
{
    delegate->applicationShouldHandleReopen(anyWindowVisible());
}

void AdminApp::quit()
{
    if (quitting)
        return;
    quitting = true;
    if (delegate->applicationShouldTerminate([this] { finish(); }) ==
        ServerAppDelegate::TerminateReply::terminateNow)
        finish();
}

void AdminApp::finish()
{
    icon->hide();
    panel->close();
    scenes->closeAll();
    emit finished();
}

QList<WindowPresencePolicy::Window> AdminApp::windowList() const
{
    QList<WindowPresencePolicy::Window> list;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        const bool titled = (type == Qt::Window || type == Qt::Dialog) &&
                            !widget->windowFlags().testFlag(Qt::FramelessWindowHint);
        list.append({widget, widget->isVisible(), titled});
    }
    list.append({panel, panel->isShown(), true});
    return list;
}

bool AdminApp::anyWindowVisible() const
{
    for (const WindowPresencePolicy::Window& window : windowList())
        if (window.visible && window.titled)
            return true;
    return false;
}

bool AdminApp::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
        delegate->windowWillClose(watched);
    return QObject::eventFilter(watched, event);
}
