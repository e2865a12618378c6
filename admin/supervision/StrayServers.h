#pragma once

#include "supervision/Timings.h"

#include <QList>
#include <QString>

#include <functional>

class ProcessSearch;

// Servers left running by an earlier run of this same installation (after a
// crash of the application, say), found by their exact command line, and
// the probe that tells whether anything listens on the port.
class StrayServers {
public:
    using Note = std::function<void(const QString&)>;

    StrayServers(ProcessSearch& search, QString interpreter, Timings timings, Note note);

    // Finds and stops them: SIGTERM, a wait of up to 20 × 0.5 s that ends
    // as soon as all are gone, then SIGKILL. Blocks the calling thread.
    void stopOrphans();

    // The extended regular expression that matches this installation's
    // server command line: the interpreter path taken literally, then " -s ".
    static QString pattern(const QString& interpreter);
    // Escapes every metacharacter of a POSIX extended regular expression.
    static QString escapeExtendedRegex(const QString& text);
    // The identifiers in what the search tool printed, in its order.
    static QList<qint32> parseIdentifiers(const QByteArray& output);

    // True when a TCP connection to 127.0.0.1 at the port succeeds, or is
    // still neither accepted nor refused when the limit is reached.
    static bool portBusy(qint64 port, std::chrono::milliseconds limit = Timings{}.portProbeLimit);

private:
    ProcessSearch& search;
    QString interpreter;
    Timings timings;
    Note note;
};
