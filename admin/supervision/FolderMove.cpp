#include "supervision/FolderMove.h"

#include "supervision/FileSteps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
// Paths stay bytes inside: a name that is no valid UTF-8 is copied as it
// is, not as its nearest text.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString shown(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QByteArray child(const QByteArray& folder, const QByteArray& name)
{
    return folder + '/' + name;
}

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

QString tr(const char* text)
{
    return QCoreApplication::translate("FolderMove", text);
}

// What went wrong, in words for the person who reads the status.
QString errorText(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return tr("permesso negato");
    case ENOSPC:
        return tr("disco pieno");
    case EDQUOT:
        return tr("spazio disponibile per l'utente esaurito");
    case EFBIG:
        return tr("file troppo grande per il disco di arrivo");
    case EROFS:
        return tr("disco di sola lettura");
    case EIO:
        return tr("errore di lettura o scrittura del disco");
    case ENOENT:
        return tr("non esiste");
    case ENOTDIR:
        return tr("un file sta dove serve una cartella");
    case ENAMETOOLONG:
        return tr("nome troppo lungo");
    case ELOOP:
        return tr("troppi collegamenti simbolici");
    case EMFILE:
    case ENFILE:
        return tr("troppi file aperti");
    case EEXIST:
    case ENOTEMPTY:
        return tr("c'è già qualcosa con quel nome");
    case EBUSY:
        return tr("in uso");
    default:
        return tr("errore di sistema %1 (%2)").arg(error).arg(qt_error_string(error));
    }
}

bool present(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// The names in a folder, sorted; false with errno set when it cannot be
// read to the end.
bool listFolder(const QByteArray& path, QByteArrayList& names)
{
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return false;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    errno = error;
    return error == 0;
}

bool readLink(const QByteArray& path, QByteArray& target)
{
    QByteArray buffer(PATH_MAX + 1, '\0');
    const ssize_t length = ::readlink(path.constData(), buffer.data(), size_t(buffer.size()));
    if (length < 0)
        return false;
    target = buffer.left(length);
    return true;
}

// Flushes a file or folder's entry list to the disk; a file system that
// cannot (some network ones) is taken at its word.
bool flush(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool done = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    ::close(fd);
    return done;
}

// Whether a folder holds nothing but folders that hold nothing.
bool onlyEmptyFolders(const QByteArray& path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    QByteArrayList names;
    if (!listFolder(path, names))
        return false;
    return std::all_of(names.begin(), names.end(),
                       [&](const QByteArray& name) { return onlyEmptyFolders(child(path, name)); });
}

// Removes a file, a link (never what it points to) or a whole tree, by
// the bytes of its names; goes on past what it cannot remove and answers
// whether all went.
bool removeTree(const QByteArray& path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.constData()) == 0;
    QByteArrayList names;
    bool all = listFolder(path, names);
    for (const QByteArray& name : names)
        all = removeTree(child(path, name)) && all;
    return ::rmdir(path.constData()) == 0 && all;
}

constexpr qint64 pageSize = 4096;
constexpr qint64 megabyte = 1024 * 1024;
} // namespace

FolderMove::FolderMove(QString from, QString to)
    : source(QDir::cleanPath(std::move(from))), destination(QDir::cleanPath(std::move(to)))
{
}

QString FolderMove::stagingPath() const
{
    const QFileInfo place(destination);
    return place.absolutePath() + QStringLiteral("/.") + place.fileName() + QStringLiteral(".in-arrivo");
}

QString FolderMove::markPath() const
{
    const QFileInfo place(destination);
    return place.absolutePath() + QStringLiteral("/.") + place.fileName() + QStringLiteral(".spostato-da");
}

bool FolderMove::fail(const QString& text)
{
    if (why.isEmpty())
        why = text;
    return false;
}

FolderMove::Outcome FolderMove::run()
{
    why.clear();
    if (source == destination)
        return Outcome::nothingToMove;
    if (destination.startsWith(source + u'/') || source.startsWith(destination + u'/')) {
        fail(tr("%1 non si può spostare in %2, che sta dentro la stessa cartella").arg(source, destination));
        return Outcome::failed;
    }

    Outcome settled = Outcome::nothingToMove;
    if (settleEarlierRun(settled))
        return settled;
    if (!present(native(source)))
        return Outcome::nothingToMove;
    if (!freeDestination())
        return why.isEmpty() ? Outcome::destinationTaken : Outcome::failed;
    if (!FileSteps::makeFolders(QFileInfo(destination).absolutePath())) {
        fail(tr("la cartella %1 non si può creare (%2)").arg(QFileInfo(destination).absolutePath(), errorText(errno)));
        return Outcome::failed;
    }

    const QByteArray from = native(source);
    const QByteArray to = native(destination);
    if (!alwaysCopy) {
        if (::rename(from.constData(), to.constData()) == 0) {
            flush(parentOf(to));
            flush(parentOf(from));
            return Outcome::moved;
        }
        if (errno != EXDEV) {
            fail(tr("%1 non si può spostare in %2 (%3)").arg(source, destination, errorText(errno)));
            return Outcome::failed;
        }
    }
    if (!copyAcross()) {
        removeTree(native(stagingPath()));
        return Outcome::failed;
    }
    return removeOriginal();
}

bool FolderMove::settleEarlierRun(Outcome& settled)
{
    const QByteArray mark = native(markPath());
    const QByteArray staging = native(stagingPath());
    const QByteArray to = native(destination);
    if (present(mark)) {
        QFile file(markPath());
        const bool ours = file.open(QIODevice::ReadOnly) && file.readAll() == native(source);
        if (!ours) {
            // Another move into this place is still to be settled: its own
            // run finishes it.
            settled = Outcome::destinationTaken;
            return true;
        }
        // The copy was whole and checked: finish what was cut off.
        if (!present(to) && present(staging)) {
            if (::rename(staging.constData(), to.constData()) != 0) {
                fail(tr("%1 non si può spostare in %2 (%3)").arg(stagingPath(), destination, errorText(errno)));
                settled = Outcome::failed;
                return true;
            }
            flush(parentOf(to));
        }
        if (present(to)) {
            if (present(staging))
                removeTree(native(stagingPath()));
            settled = removeOriginal();
            return true;
        }
        // Neither copy nor place: the mark tells nothing any more.
        ::unlink(mark.constData());
    }
    // A copy cut off before it was checked: made again from the start.
    if (present(staging) && !removeTree(native(stagingPath()))) {
        fail(tr("la copia interrotta in %1 non si può togliere").arg(stagingPath()));
        settled = Outcome::failed;
        return true;
    }
    return false;
}

bool FolderMove::freeDestination()
{
    const QByteArray to = native(destination);
    if (!present(to))
        return true;
    if (!onlyEmptyFolders(to))
        return false;
    if (!removeTree(native(destination)))
        return fail(tr("le cartelle vuote in %1 non si possono togliere").arg(destination));
    return true;
}

bool FolderMove::copyAcross()
{
    const QByteArray from = native(source);
    const QByteArray staging = native(stagingPath());
    qint64 bytes = 0;
    qint64 entries = 0;
    // Everything readable and room for all of it, before the first byte is
    // written: a move that cannot be made fails at once, not after hours.
    if (!survey(from, bytes, entries) || !roomFor(bytes, entries))
        return false;
    if (!copyTree(from, staging) || !flush(parentOf(staging)))
        return false;
    if (!sameTree(from, staging) || !writeMark())
        return false;
    if (::rename(staging.constData(), native(destination).constData()) != 0) {
        fail(tr("%1 non si può spostare in %2 (%3)").arg(stagingPath(), destination, errorText(errno)));
        ::unlink(native(markPath()).constData());
        return false;
    }
    flush(parentOf(staging));
    return true;
}

bool FolderMove::survey(const QByteArray& path, qint64& bytes, qint64& entries)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return fail(tr("%1 non si può leggere (%2)").arg(shown(path), errorText(errno)));
    ++entries;
    if (S_ISLNK(st.st_mode))
        return true;
    if (S_ISREG(st.st_mode)) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return fail(tr("%1 non si può leggere (%2)").arg(shown(path), errorText(errno)));
        ::close(fd);
        bytes += (qint64(st.st_size) + pageSize - 1) / pageSize * pageSize;
        return true;
    }
    if (!S_ISDIR(st.st_mode))
        return fail(tr("%1 è un file speciale (una pipe, un socket o un dispositivo), che non si può copiare")
                        .arg(shown(path)));
    bytes += pageSize;
    QByteArrayList names;
    if (!listFolder(path, names))
        return fail(tr("la cartella %1 non si può leggere (%2)").arg(shown(path), errorText(errno)));
    for (const QByteArray& name : names)
        if (!survey(child(path, name), bytes, entries))
            return false;
    return true;
}

bool FolderMove::roomFor(qint64 bytes, qint64 entries)
{
    const QString place = QFileInfo(destination).absolutePath();
    struct statvfs disk;
    // A file system that does not say what it holds is tried as it is.
    if (::statvfs(native(place).constData(), &disk) != 0)
        return true;
    const qint64 free = qint64(disk.f_bavail) * qint64(disk.f_frsize);
    if (bytes > free)
        return fail(tr("in %1 non c'è posto: servono %2 MB, liberi %3 MB")
                        .arg(place)
                        .arg((bytes + megabyte - 1) / megabyte)
                        .arg(free / megabyte));
    if (disk.f_files > 0 && qint64(disk.f_favail) < entries)
        return fail(tr("in %1 non c'è posto per tanti file: ne servono %2, se ne possono aggiungere %3")
                        .arg(place)
                        .arg(entries)
                        .arg(qint64(disk.f_favail)));
    return true;
}

bool FolderMove::copyTree(const QByteArray& from, const QByteArray& to)
{
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return fail(tr("%1 non si può leggere (%2)").arg(shown(from), errorText(errno)));
    const auto unwritable = [&](int error) {
        return fail(tr("%1 non si può copiare in %2 (%3)").arg(shown(from), destination, errorText(error)));
    };
    if (S_ISLNK(st.st_mode)) {
        QByteArray target;
        if (!readLink(from, target))
            return fail(tr("%1 non si può leggere (%2)").arg(shown(from), errorText(errno)));
        return ::symlink(target.constData(), to.constData()) == 0 || unwritable(errno);
    }
    if (S_ISREG(st.st_mode))
        return copyFile(from, to);
    if (!S_ISDIR(st.st_mode))
        return fail(tr("%1 è un file speciale (una pipe, un socket o un dispositivo), che non si può copiare")
                        .arg(shown(from)));

    // Writable by its owner while it fills, whatever the original's mode.
    if (::mkdir(to.constData(), 0700) != 0)
        return unwritable(errno);
    QByteArrayList names;
    if (!listFolder(from, names))
        return fail(tr("la cartella %1 non si può leggere (%2)").arg(shown(from), errorText(errno)));
    for (const QByteArray& name : names)
        if (!copyTree(child(from, name), child(to, name)))
            return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::chmod(to.constData(), st.st_mode & 07777) != 0)
        return unwritable(errno);
    ::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW);
    return flush(to) || unwritable(errno);
}

bool FolderMove::copyFile(const QByteArray& from, const QByteArray& to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (in < 0)
        return fail(tr("%1 non si può leggere (%2)").arg(shown(from), errorText(errno)));
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return fail(tr("%1 non si può copiare in %2 (%3)").arg(shown(from), destination, errorText(error)));
    }
    const auto finish = [&](bool done) {
        ::close(in);
        if (::close(out) != 0 && done)
            return fail(tr("%1 non si può copiare in %2 (%3)").arg(shown(from), destination, errorText(errno)));
        return done;
    };

    QByteArray buffer(megabyte, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return finish(fail(tr("%1 non si può leggere (%2)").arg(shown(from), errorText(errno))));
        if (got == 0)
            break;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t put = ::write(out, buffer.constData() + sent, size_t(got - sent));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return finish(fail(tr("%1 non si può copiare in %2 (%3)")
                                       .arg(shown(from), destination, errorText(put < 0 ? errno : ENOSPC))));
            sent += put;
        }
    }

    struct stat st;
    const bool described = ::fstat(in, &st) == 0;
    if (described) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::fchmod(out, st.st_mode & 07777);
        ::futimens(out, times);
    }
    // On the disk before the copy counts as whole: a power cut after the
    // original is gone must not leave an empty file in its place.
    if (::fsync(out) != 0 && errno != EINVAL)
        return finish(fail(tr("%1 non si può copiare in %2 (%3)").arg(shown(from), destination, errorText(errno))));
    if (!finish(true))
        return false;
    if (afterFileCopied)
        afterFileCopied(shown(from));
    return true;
}

bool FolderMove::sameTree(const QByteArray& original, const QByteArray& copy)
{
    const auto differs = [&] {
        return fail(tr("la copia di %1 in %2 non corrisponde all'originale").arg(shown(original), destination));
    };
    struct stat a;
    struct stat b;
    if (::lstat(original.constData(), &a) != 0 || ::lstat(copy.constData(), &b) != 0)
        return differs();
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
        return differs();
    if (S_ISREG(a.st_mode))
        return a.st_size == b.st_size || differs();
    if (S_ISLNK(a.st_mode)) {
        QByteArray first;
        QByteArray second;
        return (readLink(original, first) && readLink(copy, second) && first == second) || differs();
    }
    QByteArrayList originalNames;
    QByteArrayList copyNames;
    if (!listFolder(original, originalNames) || !listFolder(copy, copyNames) || originalNames != copyNames)
        return differs();
    for (const QByteArray& name : originalNames)
        if (!sameTree(child(original, name), child(copy, name)))
            return false;
    return true;
}

bool FolderMove::writeMark()
{
    const QByteArray mark = native(markPath());
    const QByteArray text = native(source);
    const int fd = ::open(mark.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool done = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0)
        done = ::close(fd) == 0 && done;
    if (done)
        done = flush(parentOf(mark));
    if (!done) {
        ::unlink(mark.constData());
        return fail(tr("%1 non si può scrivere (%2)").arg(markPath(), errorText(error)));
    }
    return true;
}

FolderMove::Outcome FolderMove::removeOriginal()
{
    if (beforeRemovingOriginal)
        beforeRemovingOriginal();
    const QByteArray from = native(source);
    if (present(from) && !removeTree(from)) {
        // The mark stays: the next run tries again.
        why = tr("i dati sono già in %1, ma la copia di prima in %2 non si è potuta togliere").arg(destination, source);
        return Outcome::moved;
    }
    flush(parentOf(from));
    ::unlink(native(markPath()).constData());
    flush(parentOf(native(markPath())));
    return Outcome::moved;
}
