#include "supervision/SupervisorLog.h"

#include "edition/AdminEdition.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

SupervisorLog::SupervisorLog(QString logPath) : logPath(std::move(logPath)) {}

QString SupervisorLog::line(const QString& message)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    return stamp + QStringLiteral(" [") + AdminEdition::name() + QStringLiteral("] ") + message + u'\n';
}

namespace {
int openForAppend(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}
} // namespace

bool SupervisorLog::ensureAppendable(const QString& path)
{
    const int fd = openForAppend(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void SupervisorLog::note(const QString& message) const
{
    const QByteArray bytes = line(message).toUtf8();
    const int fd = openForAppend(logPath);
    if (fd < 0)
        return;
    // One write: with O_APPEND the kernel puts all of it at the end of the
    // file, also while the server appends through its own descriptor.
    ssize_t written;
    do {
        written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    } while (written < 0 && errno == EINTR);
    ::close(fd);
}
