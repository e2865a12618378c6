#include "supervision/StrayServers.h"

#include "platform/ProcessSearch.h"

#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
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
    escaped.reserve(text.size() * 2);
    for (const QChar c : text) {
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
            if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == u'+' || c == u'-') && piece.size() > 1))
                digitsOnly = false;
        }
        bool ok = false;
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

bool StrayServers::portBusy(qint64 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result < 0 && errno == EINTR);
    ::close(fd);
    return result == 0;
}
