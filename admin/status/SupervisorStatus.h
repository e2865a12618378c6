#pragma once

#include "status/ServerStatus.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What a supervisor tells a tray that joined it, one JSON object per line:
// its model's published fields and its process. The same fields the tray's
// own model would have found, so that the tray renders them as its own.
struct SupervisorStatus {
    ServerStatus::Phase phase = ServerStatus::Phase::stopped;
    bool paused = false;
    QString machine;
    QString edition;
    qint64 working = 0;
    qint64 prefetching = 0;
    qint64 connected = 0;
    qint64 pendingRequests = 0;
    QString lastError;
    // The supervisor's process.
    qint64 pid = 0;

    static SupervisorStatus of(const ServerStatus& model, qint64 pid);
    // One line, ending in a line feed.
    QByteArray toLine() const;
    // None for a line that is not such an object.
    static std::optional<SupervisorStatus> fromLine(const QByteArray& line);

    bool operator==(const SupervisorStatus&) const = default;
};

// The commands a joined tray sends, one per line.
namespace SupervisorCommand {
inline const QByteArray join = "segui\n";
inline const QByteArray pause = "pausa\n";
inline const QByteArray resume = "riprendi\n";
inline const QByteArray restart = "riavvia\n";
// Stops the server and ends the supervisor (the service with it).
inline const QByteArray quit = "esci\n";
} // namespace SupervisorCommand
