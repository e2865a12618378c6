#pragma once

#include "platform/LoginItem.h"
#include "platform/PlatformServices.h"
#include "status/PanelClient.h"
#include "supervision/Timings.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

class EmbeddedServer;
struct SupervisorStatus;
class QJsonObject;
class QTimer;

// The observable model of the server's state that every view renders. It
// polls the server's panel API every 5 seconds, and every 2.5 seconds for a
// while after each command, derives the phase from the answers and from the
// supervisor's child process, and carries the commands, the access-request
// notifications, the login item and the installer lookup. Lives on the
// main thread; no lock is taken anywhere.
class ServerStatus : public QObject {
    Q_OBJECT

public:
    // notInstalled: the supervisor found no server code to run; a failed
    // poll without a live child then shows it in place of stopped.
    enum class Phase { notInstalled, stopped, starting, running };
    Q_ENUM(Phase)

    // services needs defaults, paths, notifications, loginItem, fileViewer
    // and alerts. The first poll is queued at once and the poll timer runs
    // from here on.
    ServerStatus(EmbeddedServer& server, PanelClient client, PlatformServices services, Timings timings = {},
              QObject* parent = nullptr);

    // The model of this process, built on first use from the real platform
    // and alive until the process ends.
    static ServerStatus& shared();

    Phase phase() const { return currentPhase; }
    QString machine() const { return machineText; }
    QString edition() const { return editionText; }
    qint64 working() const { return workingCount; }
    qint64 prefetching() const { return prefetchingCount; }
    qint64 connected() const { return connectedCount; }
    QString lastError() const { return errorText; }
    qint64 pendingRequests() const { return pendingCount; }
    bool paused() const { return isPaused; }
    // Failed status polls in a row.
    qint64 silentChecks() const { return failedPolls; }

    // The user's decision to keep the server off. Only the field; pause()
    // and resume() also store it and act on it.
    void setPaused(bool paused);

    // One poll of the server; all outcomes land in the fields.
    QCoro::Task<> refresh();
    // Queues one poll and returns at once.
    void refreshSoon();

    void start();
    // start() at the program's launch: polled every launchPollInterval
    // until the server first answers (or its child has ended).
    void launch();
    void stop();
    void restart();
    // What the menu and the panel window do when the user pauses or
    // resumes the server: the decision outlives a restart of the program.
    void pause();
    void resume();

    // Beside a supervisor that runs already (the service, or one started
    // from a terminal): the fields come from that supervisor's status, the
    // commands go to it through send, and this model polls nothing of its
    // own meanwhile.
    void follow(std::function<void(const QByteArray&)> send);
    // That supervisor went away: the server is nobody's until the user
    // starts it here; the model polls again.
    void unfollow();
    bool joined() const { return bool(commands); }
    void apply(const SupervisorStatus& status);
    // Stops the followed supervisor's server, and the supervisor with it.
    void stopSupervisor();
    // Asked before this process starts a server of its own; false keeps
    // it from starting (another supervisor has the server).
    void setBeforeStart(std::function<bool()> check) { beforeStart = std::move(check); }
    // A tray that follows this supervisor posts the access-request
    // notifications itself: the supervisor then posts none, so that the
    // desktop shows each once.
    void setNotificationsElsewhere(bool elsewhere) { notificationsElsewhere = elsewhere; }

    // Whether this program starts when the user logs in (also while the
    // registration still awaits the user's approval).
    bool openAtLogin() const;
    void setOpenAtLogin(bool open);
    LoginItem::Status loginItemStatus() const;
    // The server is the user's service: starting at login starts the tray
    // alone.
    bool serverIsAService() const;
    void askLoginApproval();

    // The installer script beside the application, if there is one.
    std::optional<QString> installer() const;
    // Shows the installer in the file manager, or failing that the folder
    // that holds the application.
    void showInstaller();
    // The folder that holds the application.
    QString distributionFolder() const;

signals:
    // After every assignment of a published field (phase, machine, edition,
    // working, prefetching, connected, lastError, pendingRequests, paused),
    // even when the value stays the same, and after every change of the
    // login item: the new value is in place when this arrives.
    void changed();

private:
    // Polls every interval, at most polls times, until the phase settles.
    void refreshLater(std::chrono::milliseconds interval, int polls);
    void launchServer();
    void notifyRequests(qint64 count);
    void applyStatus(const QJsonObject& status);

    template<typename T>
    void publish(T& field, T value)
    {
        field = std::move(value);
        emit changed();
    }

    EmbeddedServer& server;
    PanelClient client;
    PlatformServices services;
    Timings delays;

    Phase currentPhase = Phase::stopped;
    QString machineText;
    QString editionText;
    qint64 workingCount = 0;
    qint64 prefetchingCount = 0;
    qint64 connectedCount = 0;
    QString errorText;
    qint64 pendingCount = 0;
    bool isPaused = false;
    QTimer* timer = nullptr;
    qint64 failedPolls = 0;
    std::function<void(const QByteArray&)> commands;
    std::function<bool()> beforeStart;
    bool notificationsElsewhere = false;
};
