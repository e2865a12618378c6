#include "supervision/SupervisorLog.h"

#include "supervision/AdminEdition.h"

#include <QDateTime>

#include <fcntl.h>
#include <unistd.h>

SupervisorLog::SupervisorLog(QString logPath) : logPath(std::move(logPath)) {}

QString SupervisorLog::line(const QString& message)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    return stamp + QStringLiteral(" [") + AdminEdition::name() + QStringLiteral("] ") + message + u'\n';
}

void SupervisorLog::createIfMissing(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    // O_EXCL: an existing file (or a link) is left exactly as it is.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

void SupervisorLog::note(const QString& message) const
{
    const QByteArray bytes = line(message).toUtf8();
    const QByteArray native = logPath.toLocal8Bit();
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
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
