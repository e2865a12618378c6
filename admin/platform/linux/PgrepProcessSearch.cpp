#include "platform/linux/PgrepProcessSearch.h"

#include <QProcess>

#include <unistd.h>

PgrepProcessSearch::PgrepProcessSearch(QString tool) : tool(std::move(tool)) {}

std::optional<QByteArray> PgrepProcessSearch::matchingCommandLines(const QString& pattern)
{
    QProcess pgrep;
    pgrep.setProgram(tool);
    // Only this user's processes: another account that runs the same
    // installation runs the same command line, and its server is its own.
    pgrep.setArguments({QStringLiteral("-U"), QString::number(::getuid()), QStringLiteral("-f"), QStringLiteral("-x"),
                        pattern});
    pgrep.setStandardErrorFile(QProcess::nullDevice());
    pgrep.start();
    if (!pgrep.waitForStarted())
        return std::nullopt;
    // The tool reads /proc and ends at once; there is no time-out to give up on.
    pgrep.waitForFinished(-1);
    return pgrep.readAllStandardOutput();
}
