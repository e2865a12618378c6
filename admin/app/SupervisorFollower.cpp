#include "app/SupervisorFollower.h"

#include "app/SingleInstance.h"
#include "app/SupervisorLink.h"
#include "platform/Notifications.h"
#include "status/ServerStatus.h"

namespace {
// A service restarted comes back within seconds. Each try holds the
// interface for a moment at most: a supervisor that does not answer at once
// is tried again at the next.
constexpr int rejoinIntervalMs = 1000;
constexpr int rejoinWaitMs = 250;
} // namespace

SupervisorFollower::SupervisorFollower(SingleInstance& instance, bool primary, ServerStatus& model,
                                       Notifications& notifications, QObject* parent)
    : QObject(parent), instance(instance), notifications(notifications), isPrimary(primary)
{
    link = new SupervisorLink(model, this);
    connect(link, &SupervisorLink::lost, this, &SupervisorFollower::lost);
    model.setBeforeStart([this] { return mayStart(); });
    rejoin.setInterval(rejoinIntervalMs);
    connect(&rejoin, &QTimer::timeout, this, [this] {
        if (isPrimary || link->joined() || link->join(this->instance.serverName(), rejoinWaitMs))
            rejoin.stop();
    });
}

bool SupervisorFollower::follow()
{
    return !isPrimary && link->join(instance.serverName());
}

qint64 SupervisorFollower::supervisorPid() const
{
    return link->supervisorPid();
}

bool SupervisorFollower::mayStart()
{
    if (isPrimary)
        return true;
    if (instance.becomePrimary()) {
        isPrimary = true;
        rejoin.stop();
        return true;
    }
    // Another supervisor came meanwhile: the start is its to make.
    link->join(instance.serverName());
    return false;
}

void SupervisorFollower::lost()
{
    notifications.post(QStringLiteral("tivoro-servizio"), tr("Tivoro: il servizio si è fermato"),
                       tr("Il server non ha più chi lo tiene acceso. «Riprendi» nel menù lo avvia da qui."));
    rejoin.start();
}
