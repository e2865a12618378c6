#include "supervision/FileSteps.h"

#include "supervision/FolderMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}
} // namespace

bool FileSteps::exists(const QString& path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

bool FileSteps::makeFolders(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += u'/' + part;
        const QByteArray name = native(current);
        if (::mkdir(name.constData(), 0700) == 0)
            continue;
        if (errno != EEXIST)
            return false;
        struct stat st;
        if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

bool FileSteps::makeFolderPrivate(const QString& path)
{
    // Opened without following a link, and changed through what was
    // opened: a link put in its place meanwhile is never followed.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool done = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    if (done && (st.st_mode & 07777) != 0700)
        done = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return done;
}

qint64 FileSteps::sizeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return qint64(st.st_size);
    if (!S_ISDIR(st.st_mode))
        return 0;
    qint64 total = 0;
    const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        total += sizeOf(path + u'/' + name);
    return total;
}

bool FileSteps::removeItem(const QString& path)
{
    const QByteArray name = native(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        // removeRecursively does not follow links inside the tree: a link is
        // removed as a file.
        return QDir(path).removeRecursively();
    return ::unlink(name.constData()) == 0;
}

bool FileSteps::copyItem(const QString& from, const QString& to)
{
    const QByteArray source = native(from);
    struct stat st;
    if (::lstat(source.constData(), &st) != 0 || exists(to))
        return false;
    if (S_ISLNK(st.st_mode)) {
        QByteArray buffer(PATH_MAX, '\0');
        const ssize_t length = ::readlink(source.constData(), buffer.data(), buffer.size());
        if (length < 0)
            return false;
        buffer.truncate(length);
        return ::symlink(buffer.constData(), native(to).constData()) == 0;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(native(to).constData(), st.st_mode & 07777) != 0)
            return false;
        bool all = true;
        const QStringList names = QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names)
            all = copyItem(from + u'/' + name, to + u'/' + name) && all;
        return all;
    }
    if (!S_ISREG(st.st_mode))
        return false;
    // QFile::copy keeps the source's permissions.
    return QFile::copy(from, to);
}

bool FileSteps::moveItem(const QString& from, const QString& to)
{
    if (!exists(from) || exists(to))
        return false;
    return FolderMove(from, to).run() == FolderMove::Outcome::moved;
}
