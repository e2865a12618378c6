#pragma once

#include "menu/MenuItem.h"
#include "platform/LoginItem.h"
#include "platform/PlatformServices.h"
#include "status/ServerStatus.h"

#include <QList>
#include <QObject>

#include <functional>

class EmbeddedServer;

// What the menu reads of the model at each rendering.
struct MenuState {
    ServerStatus::Phase phase = ServerStatus::Phase::stopped;
    bool paused = false;
    QString machine;
    qint64 working = 0;
    qint64 prefetching = 0;
    qint64 connected = 0;
    qint64 pendingRequests = 0;
    QString lastError;
    bool openAtLogin = false;
    LoginItem::Status loginStatus = LoginItem::Status::notRegistered;
    // A question waits for its answer: every command waits with it.
    bool questionOpen = false;
    // The tray follows a supervisor that runs already (the service).
    bool joined = false;
    bool serverIsAService = false;

    static MenuState of(const ServerStatus& model);
};

// The status icon's menu: its items as a function of the model and the
// login item, and what each item does.
class MenuContent : public QObject {
    Q_OBJECT

public:
    // Every row of the menu in order, hidden ones included (shown false).
    // texts: the platform's words for its own places.
    static QList<MenuItem> items(const MenuState& state, const PlatformTexts& texts);

    // services needs defaults, alerts, presence, texts, fileViewer and paths.
    // openWindow opens a window by its identifier; quit asks the
    // application to terminate (which stops the server first).
    MenuContent(ServerStatus& model, EmbeddedServer& server, PlatformServices services,
                std::function<void(const QString&)> openWindow, std::function<void()> quit,
                QObject* parent = nullptr);

    QList<MenuItem> items() const;
    void trigger(MenuItem::Action action);

    // The uninstall question's texts.
    QString uninstallMessage() const;
    QString uninstallInformative() const;

private:
    void show(const QString& identifier);
    void uninstall();
    void stopSupervisor();
    // Shows the application in the file manager, so that the user can
    // remove it after the uninstall; nothing when the package manager
    // installed it.
    void revealApplication();

    ServerStatus& model;
    EmbeddedServer& server;
    PlatformServices services;
    std::function<void(const QString&)> openWindow;
    std::function<void()> quit;
};
