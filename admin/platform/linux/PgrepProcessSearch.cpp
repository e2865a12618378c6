#include "platform/linux/PgrepProcessSearch.h"

#include <QProcess>

#include <unistd.h>

PgrepProcessSearch::PgrepProcessSearch(QString tool) : tool(std::move(tool)) {}

std::optional<QByteArray> PgrepProcessSearch::run(const QStringList& arguments)
{
    QProcess pgrep;
    pgrep.setProgram(tool);
    // Only this user's processes: another account that runs the same
    // installation runs the same command line, and its server is its own.
    pgrep.setArguments(QStringList{QStringLiteral("-U"), QString::number(::getuid())} + arguments);
    pgrep.setStandardErrorFile(QProcess::nullDevice());
    pgrep.start();
    if (!pgrep.waitForStarted())
        return std::nullopt;
    // The tool reads /proc and ends at once; there is no time-out to give up on.
    pgrep.waitForFinished(-1);
    return pgrep.readAllStandardOutput();
}

std::optional<QByteArray> PgrepProcessSearch::matchingCommandLines(const QString& pattern)
{
    return run({QStringLiteral("-f"), QStringLiteral("-x"), pattern});
}

bool PgrepProcessSearch::groupRunning(qint64 group)
{
    if (group <= 0)
        return false;
    // Every state but the zombie's ("Z") and the dead one's ("X"): where
    // nobody reaps orphans (a container's first process may not), an ended
    // worker stays a zombie in the group for ever.
    const std::optional<QByteArray> found =
        run({QStringLiteral("-g"), QString::number(group), QStringLiteral("-r"), QStringLiteral("R,S,D,T,t,W,P,I")});
    return found && !found->trimmed().isEmpty();
}
