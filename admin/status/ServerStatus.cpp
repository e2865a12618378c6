#include "status/ServerStatus.h"

#include "edition/AdminEdition.h"
#include "platform/Alerts.h"
#include "platform/FileViewer.h"
#include "platform/Notifications.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformTexts.h"
#include "platform/UserDefaults.h"
#include "status/JsonReader.h"
#include "status/SupervisorStatus.h"
#include "supervision/EmbeddedServer.h"
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace {
const QString pausedKey = QStringLiteral("inPausa");
// One identifier for every access-request notification, so that the
// newest replaces the one before instead of piling up.
const QString requestsNotification = QStringLiteral("tivoro-richieste");
} // namespace

ServerStatus::ServerStatus(EmbeddedServer& server, PanelClient client, PlatformServices services, Timings timings,
                     QObject* parent)
    : QObject(parent), server(server), client(std::move(client)), services(services), delays(timings)
{
    Q_ASSERT(services.defaults && services.paths && services.notifications && services.loginItem &&
             services.fileViewer && services.alerts);
    isPaused = services.defaults->boolean(pausedKey);

    refreshSoon();

    // Ticks do not wait for earlier polls: a hung server delays its own
    // picture, never the schedule. The timer is a child, so it goes with
    // the model and never calls into a destroyed one.
    timer = new QTimer(this);
    // Precise: a default timer of 5 s wanders by up to a quarter second.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(delays.pollInterval);
    connect(timer, &QTimer::timeout, this, &ServerStatus::refreshSoon);
    timer->start();
}

void ServerStatus::setPaused(bool paused)
{
    publish(isPaused, paused);
}

void ServerStatus::refreshSoon()
{
    QTimer::singleShot(0, this, [this] { refresh(); });
}

QCoro::Task<> ServerStatus::refresh()
{
    // The followed supervisor polls, and tells.
    if (commands)
        co_return;
    QPointer<ServerStatus> self(this);
    const PanelClient panel = client;

    std::optional<QJsonValue> answer;
    try {
        answer = co_await panel.get(QStringLiteral("stato"), {}, delays.statusTimeout);
    } catch (const PanelError&) {
        // Never shown: a failed poll only drives the phase.
    }
    if (!self)
        co_return;

    if (!answer) {
        ++failedPolls;
        // A launch that waits for the port is a server on its way.
        const bool alive = server.childRunning() || server.launchPending();
        // A server that cannot start for want of its code is not merely
        // stopped: what to do about it is another thing.
        const Phase down = server.codeMissing() ? Phase::notInstalled : Phase::stopped;
        if (currentPhase == Phase::running) {
            // A busy server may miss a poll or two; the third in a row
            // shows it as starting, unless its process has ended.
            if (!alive)
                publish(currentPhase, down);
            else if (failedPolls >= 3)
                publish(currentPhase, Phase::starting);
        } else {
            publish(currentPhase, alive ? Phase::starting : down);
        }
        publish(errorText, server.problem());
        co_return;
    }

    const JsonReader status(answer->isObject() ? answer->toObject() : QJsonObject());
    publish(machineText, status.str(QStringLiteral("macchina")));
    publish(editionText, status.str(QStringLiteral("edizione")));

    const QList<QJsonObject> jobs = status.list(QStringLiteral("lavori"));
    qint64 ahead = 0;
    for (const QJsonObject& job : jobs) {
        const QJsonValue flag = job.value(QStringLiteral("precarico"));
        if (flag.isBool() && flag.toBool())
            ++ahead;
    }
    publish(workingCount, qint64(jobs.size()) - ahead);
    publish(prefetchingCount, ahead);

    qint64 users = 0;
    try {
        const QJsonValue answered = co_await panel.get(QStringLiteral("collegati"), {}, delays.connectedTimeout);
        if (answered.isObject())
            users = JsonReader(answered.toObject()).integer(QStringLiteral("collegati"));
    } catch (const PanelError&) {
        // The count of users is a detail: without it the poll still stands.
    }
    if (!self)
        co_return;
    publish(connectedCount, users);

    // Compared with the count of the last successful poll, whichever poll
    // that was: only a rise is news.
    const qint64 waiting = status.integer(QStringLiteral("richieste_attesa"));
    if (waiting > pendingCount)
        notifyRequests(waiting);
    publish(pendingCount, waiting);
    publish(currentPhase, Phase::running);
    failedPolls = 0;
    publish(errorText, server.problem());
}

void ServerStatus::refreshLater(std::chrono::milliseconds interval, int limit)
{
    // Between its polls a follow-up is a timer of the model's own rather
    // than a coroutine suspended in the event loop: one still under way
    // when the program ends (a quit right after a command) goes with the
    // model instead of being left behind, never resumed. Precise, as a
    // coarse timer may fire early.
    auto* wait = new QTimer(this);
    wait->setSingleShot(true);
    wait->setTimerType(Qt::PreciseTimer);
    wait->setInterval(interval);
    auto polls = std::make_shared<int>(0);
    connect(wait, &QTimer::timeout, this, [this, wait, polls, limit] {
        ++*polls;
        [](QPointer<ServerStatus> self, QPointer<QTimer> wait, int polls, int limit) -> QCoro::Task<> {
            co_await self->refresh();
            if (!self || !wait)
                co_return;
            const bool settled = self->currentPhase != Phase::starting;
            if (settled || polls >= limit)
                wait->deleteLater();
            else
                wait->start();
        }(this, wait, *polls, limit);
    });
    wait->start();
}

void ServerStatus::notifyRequests(qint64 count)
{
    if (notificationsElsewhere)
        return;
    const QString title = tr("Tivoro: richiesta di accesso");
    const QString body =
        count == 1 ? tr("Una persona chiede di entrare nel server. Aprila nel pannello › Utenti.")
                   : tr("%1 persone chiedono di entrare nel server. Aprile nel pannello › Utenti.").arg(count);
    services.notifications->post(requestsNotification, title, body);
}

void ServerStatus::launchServer()
{
    if (!commands && beforeStart && !beforeStart()) {
        // Another supervisor has the server; if this model follows it now,
        // the start is that supervisor's.
        if (commands)
            commands(SupervisorCommand::resume);
        return;
    }
    if (commands) {
        commands(SupervisorCommand::resume);
        return;
    }
    // While the port is still taken the launch follows later, and the
    // problem with the polls after it.
    server.start();
    publish(errorText, server.problem());
    publish(currentPhase, server.codeMissing() ? Phase::notInstalled : Phase::starting);
}

void ServerStatus::start()
{
    launchServer();
    refreshLater(delays.followUpInterval, delays.followUpPolls);
}

void ServerStatus::launch()
{
    launchServer();
    // A server that answers within a few hundred milliseconds shows as
    // started then, not at the first follow-up seconds later. A refused
    // connection costs next to nothing, so polling often is cheap while
    // nothing listens yet.
    refreshLater(delays.launchPollInterval, delays.launchPolls);
}

void ServerStatus::stop()
{
    if (commands) {
        commands(SupervisorCommand::pause);
        return;
    }
    server.stop();
    publish(currentPhase, Phase::stopped);
    refreshLater(delays.followUpInterval, delays.followUpPolls);
}

void ServerStatus::restart()
{
    if (commands) {
        commands(SupervisorCommand::restart);
        publish(currentPhase, Phase::starting);
        return;
    }
    server.restart();
    publish(currentPhase, Phase::starting);
    refreshLater(delays.followUpInterval, delays.followUpPolls);
}

void ServerStatus::pause()
{
    // The followed supervisor keeps the user's decision, in the same
    // settings.
    if (commands) {
        commands(SupervisorCommand::pause);
        return;
    }
    setPaused(true);
    services.defaults->setBoolean(pausedKey, true);
    stop();
}

void ServerStatus::resume()
{
    if (commands) {
        commands(SupervisorCommand::resume);
        return;
    }
    setPaused(false);
    services.defaults->setBoolean(pausedKey, false);
    start();
}

LoginItem::Status ServerStatus::loginItemStatus() const
{
    return services.loginItem->status();
}

bool ServerStatus::serverIsAService() const
{
    return services.loginItem->serverRunsAsService();
}

bool ServerStatus::openAtLogin() const
{
    const LoginItem::Status status = loginItemStatus();
    return status == LoginItem::Status::enabled || status == LoginItem::Status::requiresApproval;
}

void ServerStatus::setOpenAtLogin(bool open)
{
    const QString failure = open ? services.loginItem->registerItem() : services.loginItem->unregisterItem();
    // Shown until the next poll puts the supervisor's problem back.
    if (!failure.isEmpty())
        publish(errorText, failure);
    // The login item is not a field of its own: views re-read it now.
    emit changed();
    if (open && loginItemStatus() == LoginItem::Status::requiresApproval)
        askLoginApproval();
}

void ServerStatus::askLoginApproval()
{
    const PlatformTexts& texts = *services.texts;
    const int chosen = services.alerts->ask(tr("Serve la tua approvazione"),
                                            texts.loginApprovalInformative.arg(texts.programName),
                                            {texts.loginApprovalButton, tr("Più tardi")});
    if (chosen == 0)
        services.loginItem->openSystemSettings();
}

QString ServerStatus::distributionFolder() const
{
    return QFileInfo(QDir::cleanPath(services.paths->applicationFolder())).absolutePath();
}

std::optional<QString> ServerStatus::installer() const
{
    const QString folder = distributionFolder();
    // A plain existence test: a folder of that name counts too, and whether
    // the script may be run is the user's business.
    for (const QString& candidate :
         {QStringLiteral("Tivoro-Server-Mac/installa-mac.command"), QStringLiteral("installa-mac.command")}) {
        const QString path = QDir::cleanPath(folder + u'/' + candidate);
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

void ServerStatus::showInstaller()
{
    if (const std::optional<QString> script = installer())
        services.fileViewer->showItem(*script);
    else
        services.fileViewer->openFolder(distributionFolder());
}

void ServerStatus::follow(std::function<void(const QByteArray&)> send)
{
    commands = std::move(send);
    timer->stop();
}

void ServerStatus::unfollow()
{
    if (!commands)
        return;
    commands = {};
    failedPolls = 0;
    timer->start();
    publish(currentPhase, Phase::stopped);
    publish(errorText, tr("Il servizio si è fermato: «Riprendi» avvia il server qui."));
}

void ServerStatus::apply(const SupervisorStatus& status)
{
    publish(machineText, status.machine);
    publish(editionText, status.edition);
    publish(workingCount, status.working);
    publish(prefetchingCount, status.prefetching);
    publish(connectedCount, status.connected);
    if (status.pendingRequests > pendingCount)
        notifyRequests(status.pendingRequests);
    publish(pendingCount, status.pendingRequests);
    publish(isPaused, status.paused);
    publish(currentPhase, status.phase);
    publish(errorText, status.lastError);
}

void ServerStatus::stopSupervisor()
{
    if (commands)
        commands(SupervisorCommand::quit);
}
