#pragma once

#include <QObject>
#include <QTimer>

class ServerStatus;
class Notifications;
class SingleInstance;
class SupervisorLink;

// The tray beside a supervisor that runs already (the service, or one in a
// terminal): follows it, says so when it goes, follows the next one that
// comes, and until then lets a start from the menu make this process the
// supervisor. One supervisor, one server, whichever comes first.
class SupervisorFollower : public QObject {
    Q_OBJECT

public:
    // primary: whether this process holds the instance already (then there
    // is nobody to follow until it gives the lock up, which it never does).
    SupervisorFollower(SingleInstance& instance, bool primary, ServerStatus& model, Notifications& notifications,
                       QObject* parent = nullptr);

    // Follows the running supervisor; false when none answers.
    bool follow();
    qint64 supervisorPid() const;
    bool primary() const { return isPrimary; }

private:
    // Before this process starts a server of its own.
    bool mayStart();
    void lost();

    SingleInstance& instance;
    Notifications& notifications;
    SupervisorLink* link = nullptr;
    QTimer rejoin;
    bool isPrimary = false;
};
