#pragma once

#include "platform/ServiceManager.h"

#include <QByteArray>

// systemd's side of a Type=notify service, spoken by hand: one datagram per
// message to the socket named by NOTIFY_SOCKET (a path, or an abstract name
// after '@'), and the journal recognised by JOURNAL_STREAM ("device:inode"
// of the stream that systemd connected to standard output). Both are read
// once, when this is made, and NOTIFY_SOCKET is then taken out of the
// environment: the programs this one starts are not the service.
class SystemdServiceManager final : public ServiceManager {
public:
    SystemdServiceManager();
    ~SystemdServiceManager() override;

    void ready() override;
    void status(const QString& line) override;
    void stopping() override;
    bool outputToJournal() const override { return journal; }

    // Whether a manager listens: NOTIFY_SOCKET named a socket we could use.
    bool notifying() const { return fd >= 0; }
    // Whether the descriptor's stream is the one JOURNAL_STREAM names.
    static bool isJournalStream(int descriptor, const QByteArray& journalStream);

private:
    // Sends one message; a manager that went away is not our problem.
    void send(const QByteArray& message);

    int fd = -1;
    QByteArray address;
    bool journal = false;
};
