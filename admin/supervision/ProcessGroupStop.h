#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>

class ProcessSearch;
class QProcess;
class QTimer;

// The stop of a server together with everything it started in its process
// group: a worker it forked, which would otherwise keep the port after the
// server itself has gone, ends with it. SIGTERM to the group now, SIGKILL to
// what is left of it once the delay has passed.
//
// The group is signalled only while it is the server's. While the server
// (the group's leader) has not been reaped, its identifier cannot be
// anybody else's. After that the group is looked at every interval; once
// nothing of it runs it is never signalled again, since its number may then
// be given to somebody else's process.
class ProcessGroupStop : public QObject {
    Q_OBJECT

public:
    // leader: the server, still running, in a group of its own (one that
    // is not is signalled alone, as before). search: how to see whether the
    // group still has living members; without one, only the leader counts.
    ProcessGroupStop(QProcess& leader, ProcessSearch* search, std::chrono::milliseconds killAfter,
                     std::chrono::milliseconds interval, QObject* parent = nullptr);

    // SIGTERM again, to the same group, without a new delay for SIGKILL.
    void terminate();
    // Whether the server or anything of its group may still run. Once
    // false, false for good.
    bool running();
    qint64 leaderPid() const { return leaderId; }

signals:
    // Nothing of the group runs any more.
    void ended();

private:
    void send(int signal);
    void finish();

    QPointer<QProcess> leader;
    ProcessSearch* search;
    qint64 leaderId = 0;
    // 0 when the leader has no group of its own.
    qint64 groupId = 0;
    bool over = false;
    QTimer* watch = nullptr;
};
