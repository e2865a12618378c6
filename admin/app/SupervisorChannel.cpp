#include "app/SupervisorChannel.h"

#include "app/SingleInstance.h"
#include "platform/linux/PeerCredentials.h"
#include "status/ServerStatus.h"
#include "status/SupervisorStatus.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTimer>

namespace {
// A command line is a word; anything longer is not one of ours.
constexpr qint64 longestLine = 64;
} // namespace

SupervisorChannel::SupervisorChannel(SingleInstance& instance, ServerStatus& model, QObject* parent)
    : QObject(parent), model(model)
{
    connect(&instance, &SingleInstance::requestReceived, this, &SupervisorChannel::accept);
    // A poll changes several fields in a row: one line once they have all
    // landed.
    coalesce = new QTimer(this);
    coalesce->setSingleShot(true);
    coalesce->setInterval(0);
    connect(coalesce, &QTimer::timeout, this, &SupervisorChannel::tellAll);
    connect(&model, &ServerStatus::changed, coalesce, qOverload<>(&QTimer::start));
}

void SupervisorChannel::accept(QLocalSocket* peer, const QByteArray& request)
{
    // The socket's folder is this user's alone; the kernel's word on the
    // peer holds even where that was got wrong.
    if (request != SupervisorCommand::join || !PeerCredentials::sameUser(peer->socketDescriptor())) {
        peer->disconnectFromServer();
        return;
    }
    peer->setParent(this);
    peers << peer;
    model.setNotificationsElsewhere(true);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] { read(peer); });
    connect(peer, &QLocalSocket::disconnected, this, [this, peer] {
        peers.removeAll(peer);
        peer->deleteLater();
        model.setNotificationsElsewhere(!peers.isEmpty());
    });
    peer->write(SupervisorStatus::of(model, QCoreApplication::applicationPid()).toLine());
    peer->flush();
    read(peer);
}

void SupervisorChannel::read(QLocalSocket* peer)
{
    while (peer->canReadLine()) {
        const QByteArray line = peer->readLine(longestLine + 1);
        if (line == SupervisorCommand::pause)
            model.pause();
        else if (line == SupervisorCommand::resume)
            model.resume();
        else if (line == SupervisorCommand::restart)
            model.restart();
        else if (line == SupervisorCommand::quit)
            emit quitRequested();
    }
    // A line that never ends is nobody's command.
    if (peer->bytesAvailable() > longestLine)
        peer->disconnectFromServer();
}

void SupervisorChannel::tellAll()
{
    const QByteArray line = SupervisorStatus::of(model, QCoreApplication::applicationPid()).toLine();
    for (const QPointer<QLocalSocket>& peer : std::as_const(peers))
        if (peer)
            peer->write(line);
}
