/*
 * Finds server processes left from an earlier run by their command line, stops them, and probes
 * the local port. To stop them, the interpreter's path becomes a pattern, ProcessSearch matches
 * it, and the identifiers parsed from its output are signalled in two rounds with a bounded wait
 * between. The pattern, the parsing and the port probe are static and need no instance.
 */
#include "supervision/StrayServers.h"

#include "platform/ProcessSearch.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

StrayServers::StrayServers(ProcessSearch& search, QString interpreter, Timings timings, Note note)
    : search(search), interpreter(std::move(interpreter)), timings(timings), note(std::move(note))
{
}

QString StrayServers::escapeExtendedRegex(const QString& text)
{
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
    QString escaped;
    // The worst case is a text of metacharacters alone, which doubles in length.
    escaped.reserve(text.size() * 2);
    for (const QChar c : text) {
        // "/opt/a.b" becomes "/opt/a\.b", so the dot matches only a dot.
        if (special.contains(c))
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

QString StrayServers::pattern(const QString& interpreter)
{
    return escapeExtendedRegex(interpreter) + QStringLiteral(" -s .*");
}

QList<qint32> StrayServers::parseIdentifiers(const QByteArray& output)
{
    const QString text = QString::fromUtf8(output);
    static const QRegularExpression lineEnds(QStringLiteral("[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    QList<qint32> ids;
    for (const QString& piece : text.split(lineEnds, Qt::SkipEmptyParts)) {
        bool digitsOnly = !piece.isEmpty();
        for (qsizetype i = 0; i < piece.size(); ++i) {
            const QChar c = piece[i];
            // isDigit() also accepts digits of other scripts, hence the ASCII bound. A sign passes
            // only in front and with something after it: "+12" gives 12, while "-" and "12a" are
            // dropped.
            if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == u'+' || c == u'-') && piece.size() > 1))
                digitsOnly = false;
        }
        bool ok = false;
        // A number too large for an int leaves ok false and is dropped as well.
        const int id = digitsOnly ? piece.toInt(&ok, 10) : 0;
        if (ok)
            ids << id;
    }
    return ids;
}

void StrayServers::stopOrphans()
{
    const std::optional<QByteArray> output = search.matchingCommandLines(pattern(interpreter));
    if (!output)
        return;
    const QList<qint32> ids = parseIdentifiers(*output);
    if (ids.isEmpty())
        return;

    QStringList numbers;
    for (qint32 id : ids)
        numbers << QString::number(id);
    note(QStringLiteral("fermo il server rimasto acceso senza l'app (") + numbers.join(QStringLiteral(", ")) + u')');

    // Identifiers of 0 or below would signal a whole process group: pgrep
    // never prints such, and they are never signalled.
    for (qint32 id : ids)
        if (id > 0)
            ::kill(id, SIGTERM);

    for (int pass = 0; pass < timings.strayWaitPasses; ++pass) {
        for (qint32 id : ids) {
            // Signal 0 delivers nothing and only tests whether the process can be signalled. The
            // first one found costs the pass its single sleep, so more processes do not lengthen
            // the wait.
            if (id > 0 && ::kill(id, 0) == 0) {
                QThread::msleep(timings.strayWaitInterval.count());
                break;
            }
        }
    }

    for (qint32 id : ids)
        if (id > 0)
            ::kill(id, SIGKILL);
}

bool StrayServers::portBusy(qint64 port, std::chrono::milliseconds limit)
{
    // Without blocking: a listener whose backlog is full drops the handshake
    // instead of refusing it, and a blocking connect would then hold the
    // main thread for the kernel's two minutes of retries.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    bool busy = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        busy = true;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        // Fixed before the loop, so a poll restarted after a signal waits only for the time that
        // remains.
        const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
        pollfd pending{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&pending, 1, int(deadline.remainingTime()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            // Neither accepted nor refused in time: something holds the port.
            busy = true;
        } else if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            // A finished poll says only that the attempt has ended. SO_ERROR says how: 0 means
            // connected, while a refusal leaves an error here and the port counts as free.
            busy = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    ::close(fd);
    return busy;
}
