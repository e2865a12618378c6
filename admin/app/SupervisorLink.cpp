/*
 * Joins a running supervisor with a blocking handshake, then works from socket signals: arriving
 * status lines go to the model, its commands go back on the same socket. A non-null socket means
 * joined, and is set only once a first status has parsed.
 */
#include "app/SupervisorLink.h"

#include "platform/linux/PeerCredentials.h"
#include "status/ServerStatus.h"
#include "status/SupervisorStatus.h"

#include <QLocalSocket>

SupervisorLink::SupervisorLink(ServerStatus& model, QObject* parent) : QObject(parent), model(model) {}

bool SupervisorLink::join(const QString& socketName, int waitMs)
{
    if (socket)
        return true;
    auto* next = new QLocalSocket(this);
    next->connectToServer(socketName);
    // A socket of another user in our place would get our commands and
    // feed us its status.
    if (!next->waitForConnected(waitMs) || !PeerCredentials::sameUser(next->socketDescriptor())) {
        delete next;
        return false;
    }
    next->write(SupervisorCommand::join);
    next->flush();
    std::optional<SupervisorStatus> first;
    // waitMs bounds each wait on its own; a line that does not parse leaves first empty and the
    // loop waits on.
    while (!first && next->waitForReadyRead(waitMs)) {
        if (next->canReadLine())
            first = SupervisorStatus::fromLine(next->readLine());
    }
    if (!first) {
        delete next;
        return false;
    }
    socket = next;
    pid = first->pid;
    model.follow([this](const QByteArray& command) { send(command); });
    model.apply(*first);
    connect(socket, &QLocalSocket::readyRead, this, &SupervisorLink::read);
    connect(socket, &QLocalSocket::disconnected, this, &SupervisorLink::drop);
    connect(socket, &QLocalSocket::errorOccurred, this, &SupervisorLink::drop);
    // Lines buffered behind the first status may bring no new readyRead, so they are taken now.
    read();
    return true;
}

void SupervisorLink::read()
{
    if (!socket)
        return;
    while (socket->canReadLine())
        if (const std::optional<SupervisorStatus> status = SupervisorStatus::fromLine(socket->readLine()))
            model.apply(*status);
}

void SupervisorLink::send(const QByteArray& command)
{
    if (!socket)
        return;
    socket->write(command);
    socket->flush();
}

void SupervisorLink::drop()
{
    if (!socket)
        return;
    // An error is often followed by disconnected: cutting the connections first makes lost fire
    // once.
    socket->disconnect(this);
    socket->deleteLater();
    socket = nullptr;
    pid = 0;
    model.unfollow();
    emit lost();
}
