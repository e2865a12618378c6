#include "supervision/ProcessGroupStop.h"

#include "platform/ProcessSearch.h"

#include <QProcess>
#include <QTimer>

#include <csignal>
#include <unistd.h>

ProcessGroupStop::ProcessGroupStop(QProcess& leader, ProcessSearch* search, std::chrono::milliseconds killAfter,
                                   std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), leader(&leader), search(search), leaderId(leader.processId())
{
    // The server makes its group before it runs anything: a leader whose
    // group is not its own (it could not make one) is signalled alone.
    if (leaderId > 0 && ::getpgid(pid_t(leaderId)) == pid_t(leaderId))
        groupId = leaderId;

    watch = new QTimer(this);
    watch->setInterval(interval);
    connect(watch, &QTimer::timeout, this, [this] { running(); });
    connect(&leader, &QProcess::finished, this, [this] {
        // From here on only the group can still be running: it is watched
        // until nothing of it is left.
        if (running())
            watch->start();
    });

    send(SIGTERM);
    // Precise: the server is promised the whole delay before SIGKILL.
    QTimer::singleShot(killAfter, Qt::PreciseTimer, this, [this] {
        if (running())
            send(SIGKILL);
    });
}

void ProcessGroupStop::terminate()
{
    if (running())
        send(SIGTERM);
}

bool ProcessGroupStop::running()
{
    if (over)
        return false;
    if (leader && leader->state() != QProcess::NotRunning)
        return true;
    if (groupId > 0 && search && search->groupRunning(groupId))
        return true;
    finish();
    return false;
}

void ProcessGroupStop::send(int signal)
{
    // Only from running(), or right after the leader was seen running.
    if (leader && leader->state() != QProcess::NotRunning && groupId == 0) {
        ::kill(pid_t(leaderId), signal);
        return;
    }
    if (groupId > 0)
        ::kill(-pid_t(groupId), signal);
}

void ProcessGroupStop::finish()
{
    over = true;
    watch->stop();
    emit ended();
}
