#include "supervision/SupervisorLog.h"

#include "edition/AdminEdition.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SupervisorLog::SupervisorLog(QString logPath) : logPath(std::move(logPath)) {}

QString SupervisorLog::line(const QString& message)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    return stamp + QStringLiteral(" [") + AdminEdition::name() + QStringLiteral("] ") + message + u'\n';
}

SupervisorLog::Opened SupervisorLog::open(const QString& path, bool create)
{
    Opened result;
    const QString notAFile = QCoreApplication::translate(
        "SupervisorLog", "Il registro %1 non è un file normale: il server non vi scrive e le note vanno perse.")
                                 .arg(path);
    const QByteArray name = QFile::encodeName(path);
    // Looked at before it is opened, so that a device is never opened at
    // all; and opened without waiting, since a pipe nobody reads would
    // block the open (and with it the whole program) for ever.
    struct stat st;
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        result.problem = notAFile;
        return result;
    }
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        // A pipe without a reader: the name changed since it was looked at.
        if (errno == ENXIO)
            result.problem = notAFile;
        return result;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.problem = notAFile;
        return result;
    }
    // An earlier build, a takeover or the user may have left it readable
    // by others.
    if ((st.st_mode & 07777) != 0600 && st.st_uid == ::geteuid())
        ::fchmod(fd, 0600);
    // Writes to a regular file never wait anyway; the server gets a plain
    // descriptor.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    result.fd = fd;
    return result;
}

bool SupervisorLog::rotate(const QString& path, qint64 limit)
{
    const QByteArray name = QFile::encodeName(path);
    // A link is not followed: where it points is not the supervisor's to
    // move. Looked at before it is opened, so that a device never is.
    struct stat seen;
    if (::lstat(name.constData(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_size <= limit)
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool same =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino;
    // The older copy carries access keys as much as the log.
    if (same && (st.st_mode & 07777) != 0600 && st.st_uid == ::geteuid())
        ::fchmod(fd, 0600);
    ::close(fd);
    // Over whatever older copy is there (a link there is replaced, never
    // followed); a folder there makes the rename fail, and the log stays.
    return same && ::rename(name.constData(), QFile::encodeName(olderCopy(path)).constData()) == 0;
}

void SupervisorLog::note(const QString& message) const
{
    // The logs whose last note could not be written, and that said so.
    static QSet<QString> failing;

    const QByteArray bytes = line(message).toUtf8();
    const int fd = open(logPath).fd;
    if (fd < 0)
        return;
    // One write: with O_APPEND the kernel puts all of it at the end of the
    // file, also while the server appends through its own descriptor.
    ssize_t written;
    do {
        written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    } while (written < 0 && errno == EINTR);
    const int error = written < 0 ? errno : ENOSPC; // a short write: the disk filled up
    ::close(fd);

    if (written == bytes.size()) {
        failing.remove(logPath);
        return;
    }
    if (failing.contains(logPath))
        return;
    failing.insert(logPath);
    const QString reason = error == ENOSPC || error == EDQUOT
                               ? QCoreApplication::translate("SupervisorLog", "disco pieno")
                               : qt_error_string(error);
    const QString text = QCoreApplication::translate(
                             "SupervisorLog", "TivoroAdmin: il registro %1 non si può scrivere (%2): le note vanno "
                                              "perse finché non si può scrivere di nuovo.\n")
                             .arg(logPath, reason);
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}
