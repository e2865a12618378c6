#pragma once

// A folder on another file system than a given one, so that a rename from
// one to the other fails with EXDEV as it does between a home and a tmpfs
// data folder: /dev/shm when it is one, else a tmpfs mounted for the test
// (which needs root). A size asks for a mounted tmpfs of that size, a disk
// that fills up. Neither to be had: ok() is false and the test skips.

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Removes a tree by the bytes of its names (QDir cannot remove a name that
// is no valid UTF-8), opening folders that were closed for a test.
inline void removeTreeByBytes(const QByteArray& path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    ::chmod(path.constData(), 0700);
    if (DIR* dir = ::opendir(path.constData())) {
        QByteArrayList names;
        while (const dirent* entry = ::readdir(dir))
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                names << entry->d_name;
        ::closedir(dir);
        for (const QByteArray& name : names)
            removeTreeByBytes(path + '/' + name);
    }
    ::rmdir(path.constData());
}

// A temporary folder that goes with whatever a test left in it.
struct Scratch {
    ~Scratch() { removeTreeByBytes(QFile::encodeName(dir.path())); }
    QString path() const { return dir.path(); }
    QTemporaryDir dir;
};

struct SecondFileSystem {
    explicit SecondFileSystem(const QString& besides, const QByteArray& size = {})
    {
        if (size.isEmpty() && otherDevice(QStringLiteral("/dev/shm"), besides)) {
            shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tivoro-test-XXXXXX"));
            if (shm->isValid())
                path = shm->path();
            return;
        }
        const QString folder = besides + QStringLiteral("/altro-disco");
        QDir().mkpath(folder);
        const QByteArray options = size.isEmpty() ? QByteArray("size=256m") : "size=" + size;
        if (::mount("tivoro-test", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0) {
            mounted = folder;
            path = folder;
        }
    }
    ~SecondFileSystem()
    {
        if (shm)
            removeTreeByBytes(QFile::encodeName(shm->path()));
        if (!mounted.isEmpty())
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    }
    SecondFileSystem(const SecondFileSystem&) = delete;
    SecondFileSystem& operator=(const SecondFileSystem&) = delete;

    bool ok() const { return !path.isEmpty(); }

    static bool otherDevice(const QString& a, const QString& b)
    {
        struct stat first;
        struct stat second;
        return ::stat(QFile::encodeName(a).constData(), &first) == 0 && S_ISDIR(first.st_mode) &&
               ::access(QFile::encodeName(a).constData(), W_OK) == 0 &&
               ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev != second.st_dev;
    }

    QString path;

private:
    std::unique_ptr<QTemporaryDir> shm;
    QString mounted;
};
