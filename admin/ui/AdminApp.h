#pragma once

#include "menu/MenuItem.h"
#include "platform/PlatformServices.h"
#include "ui/WindowPresencePolicy.h"
#include "ui/WindowScenes.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <memory>

class EmbeddedServer;
class ServerStatus;
class MenuContent;
class PanelHost;
class QMenu;
class QTimer;
class ServerAppDelegate;
class StatusIconView;

// The application with an interface: the status icon with its menu in the
// desktop's tray, the panel and log windows, and the delegate that starts
// and stops the server. Where the desktop has no tray, the panel window
// carries the menu in its menu bar instead, and closing it ends the
// application.
class AdminApp : public QObject {
    Q_OBJECT

public:
    // What the log window holds (the panel window is a program of its
    // own, see PanelHost).
    struct Contents {
        WindowScenes::ContentFactory log;
    };

    // services needs everything the delegate and the menu need.
    // trayWait: how long to look for a tray that is not there at launch
    // (a tray host that starts after us at login).
    AdminApp(EmbeddedServer& server, ServerStatus& model, PlatformServices services, QStringList arguments,
             Contents contents, std::chrono::milliseconds trayWait = std::chrono::seconds(5),
             QObject* parent = nullptr);
    ~AdminApp() override;

    // Shows the status icon (or starts looking for a tray) and runs the
    // launch sequence. False when the user chose to quit at the
    // older-installation question: nothing was started.
    bool launch();
    // Another launch of this installation: opens the panel when no window
    // is visible.
    void reopen();
    // The one way out: the menu's quit item, the signals and the end of
    // the session all come here. finished() follows once the server has
    // stopped (or the wait for it has run out).
    void quit();

    WindowScenes& windows() { return *scenes; }
    // The panel window, which lives in a process of its own (TivoroPannello)
    // while it is open.
    PanelHost& panelWindow() { return *panel; }
    // Whether the menu went into the panel window's menu bar for want of
    // a tray.
    bool withoutTray() const { return noTray; }

signals:
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void lookForTray();
    void showIcon();
    void useWindowMenu();
    void openWindow(const QString& identifier);
    // Opens or raises a window: the panel through its own process.
    void present(const QString& identifier);
    void finish();
    QList<WindowPresencePolicy::Window> windowList() const;
    bool anyWindowVisible() const;

    EmbeddedServer& server;
    ServerStatus& model;
    PlatformServices services;
    std::chrono::milliseconds trayWait;

    WindowScenes* scenes = nullptr;
    PanelHost* panel = nullptr;
    ServerAppDelegate* delegate = nullptr;
    MenuContent* content = nullptr;
    std::unique_ptr<QMenu> trayMenu;
    // The panel window's "Server" menu while it exists (without a tray).
    QPointer<QMenu> windowMenu;
    StatusIconView* icon = nullptr;
    QTimer* coalesce = nullptr;
    QList<MenuItem> rendered;

    bool iconShown = false;
    bool noTray = false;
    bool quitting = false;
    // Without a tray, the panel window waits for an open question.
    bool panelAfterQuestion = false;
};
