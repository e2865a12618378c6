#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class ServerStatus;
class QLocalSocket;
class QTimer;
class SingleInstance;

// The headless supervisor's side of a tray that joins it: over the
// instance's local socket a tray of the same user asks to follow, gets the
// model's status at once and after every change, and sends the menu's
// commands (pause, resume, restart, and the stop of the whole supervisor).
class SupervisorChannel : public QObject {
    Q_OBJECT

public:
    SupervisorChannel(SingleInstance& instance, ServerStatus& model, QObject* parent = nullptr);

    int followers() const { return int(peers.size()); }

signals:
    // A tray asked to stop the server and end the supervisor.
    void quitRequested();

private:
    void accept(QLocalSocket* peer, const QByteArray& request);
    void read(QLocalSocket* peer);
    void tellAll();

    ServerStatus& model;
    QList<QPointer<QLocalSocket>> peers;
    QTimer* coalesce = nullptr;
};
