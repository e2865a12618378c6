#pragma once

#include <QObject>

class ServerStatus;
class QLocalSocket;

// The tray's side of a supervisor that runs already: connects to its local
// socket, makes sure that the supervisor runs as this user, asks to follow
// it, hands every status it tells to the model, and carries the model's
// commands back.
class SupervisorLink : public QObject {
    Q_OBJECT

public:
    explicit SupervisorLink(ServerStatus& model, QObject* parent = nullptr);

    // Connects and asks to follow; true once the first status has come and
    // the model follows the supervisor.
    bool join(const QString& socketName, int waitMs = 5000);
    bool joined() const { return socket != nullptr; }
    // The followed supervisor's process.
    qint64 supervisorPid() const { return pid; }

signals:
    // The supervisor went away; the model no longer follows it.
    void lost();

private:
    void read();
    void send(const QByteArray& command);
    void drop();

    ServerStatus& model;
    QLocalSocket* socket = nullptr;
    qint64 pid = 0;
};
