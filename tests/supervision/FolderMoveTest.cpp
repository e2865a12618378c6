/*
 * Runs real moves with FolderMove in temporary places and compares the file tree before and after.
 * makeTree builds the source and snapshot turns a place into a sorted map of relative path to
 * kind, mode and content, so two places are equal exactly when their maps are. The tests then
 * arrange a destination, a fault or leftovers, call run() and check the outcome, the reason text
 * and what remains at the source, the destination, the staging path and the mark path. Snapshots
 * of the source have to be taken before run(), because a successful move removes it.
 */
#include "SecondFileSystem.h"

#include "supervision/FolderMove.h"

#include <QByteArrayList>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The mode given to open is cut by the umask, so the chmod at the end sets it exactly; tests that
// compare modes depend on that. A failed check here returns from this helper only, and the calling
// test goes on with the failure recorded.
void writeBytes(const QByteArray& path, const QByteArray& bytes, mode_t mode = 0600)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
    ::chmod(path.constData(), mode);
}

// A file that cannot be opened reads as empty, so callers have to compare against content that is
// not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool present(const QString& path)
{
    // lstat looks at the name itself, so a link whose target is gone still counts as present.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Everything under a place, by its path below it: kind, mode, and the
// bytes of a file (with its modification time) or the target of a link.
void describe(const QByteArray& path, const QByteArray& relative, QMap<QByteArray, QByteArray>& into)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        into.insert(relative, "missing");
        return;
    }
    // Permission bits plus setuid, setgid and sticky, in octal: a 0640 file gives "640".
    const QByteArray mode = QByteArray::number(st.st_mode & 07777, 8);
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(4096, '\0');
        target.truncate(::readlink(path.constData(), target.data(), size_t(target.size())));
        into.insert(relative, "link " + target);
    } else if (S_ISREG(st.st_mode)) {
        QByteArray bytes;
        // Only regular files are opened. A pipe is recorded by kind and mode alone, since opening
        // or reading one could block or consume data.
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            bytes = "unreadable";
        } else {
            char block[65536];
            ssize_t got;
            while ((got = ::read(fd, block, sizeof block)) > 0)
                bytes.append(block, got);
            ::close(fd);
        }
        // The time is kept in whole seconds and for files only. Folder times are left out, as
        // adding or removing entries changes them.
        into.insert(relative, "file " + mode + " " + QByteArray::number(qint64(st.st_mtim.tv_sec)) + " " + bytes);
    } else if (S_ISDIR(st.st_mode)) {
        // The folder is recorded before it is opened, so an unreadable one still appears, without
        // its children.
        into.insert(relative, "folder " + mode);
        DIR* dir = ::opendir(path.constData());
        if (!dir)
            return;
        // Names are collected and the folder closed before descending, so nested folders do not
        // each hold a descriptor open. The order readdir gives does not matter, because the map
        // sorts by path.
        QByteArrayList names;
        while (const dirent* entry = ::readdir(dir))
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                names << entry->d_name;
        ::closedir(dir);
        for (const QByteArray& name : names)
            describe(path + '/' + name, relative + '/' + name, into);
    } else {
        into.insert(relative, "special " + mode);
    }
}

QMap<QByteArray, QByteArray> snapshot(const QString& place)
{
    // The top is always called ".", whatever the place is named, so a tree at the source and its
    // copy elsewhere give the same keys. A place that does not exist gives a single "missing"
    // entry.
    QMap<QByteArray, QByteArray> all;
    describe(QFile::encodeName(place), ".", all);
    return all;
}

// A support folder as the server leaves it: nested folders, an empty one,
// a hidden file, an empty file, a file larger than one read, a link, modes
// other than the usual, and a name that is no valid UTF-8.
void makeTree(const QString& root)
{
    const QByteArray r = QFile::encodeName(root);
    // The empty string makes the root itself, and each parent comes before its children because
    // mkdir creates one level only. The parent of the root must already exist.
    for (const char* folder : {"", "/dati", "/dati/brani", "/vuota"})
        QVERIFY(::mkdir(r + folder, 0700) == 0);
    QVERIFY(::mkdir(r + "/models", 0750) == 0);
    writeBytes(r + "/dati/utenti.json", "[\"anna\", \"bruno\"]");
    writeBytes(r + "/dati/brani/uno.json", "{\"titolo\": \"uno\"}", 0644);
    writeBytes(r + "/dati/brani/vuoto", "");
    writeBytes(r + "/dati/.impostazioni", "nascosto");
    writeBytes(r + "/dati/\xff\xfe.bin", "nome non UTF-8");
    // 2109497 bytes: above the 1 MB write limit and the 1 MB file system used further down, so
    // both are exceeded by this file alone.
    QByteArray weights(2 * 1024 * 1024 + 12345, '\0');
    // The first term repeats every 256 bytes; the second shifts the pattern by one for each
    // 4096-byte block. Byte 0 is 0 and byte 4096 is 1, so a copy that repeats or skips a
    // neighbouring block differs.
    for (int i = 0; i < weights.size(); ++i)
        weights[i] = char(i * 7 + i / 4096);
    writeBytes(r + "/models/m.bin", weights, 0640);
    // The target is relative, so the same text still resolves after the tree has moved. The
    // snapshot compares that text and does not follow the link.
    QVERIFY(::symlink("dati/utenti.json", r + "/collegamento") == 0);
    // A past time, so that a copy stamped now would show.
    const timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, r + "/dati/utenti.json", past, 0);
}
} // namespace

// FolderMove on real files: whole at the destination or untouched at the
// source, whatever happens on the way.
class FolderMoveTest : public QObject {
    Q_OBJECT

private slots:
    void movesEverything_data()
    {
        QTest::addColumn<bool>("otherFileSystem");
        QTest::addColumn<bool>("alwaysCopy");
        QTest::addColumn<bool>("oneFile");
        QTest::newRow("one file system: renamed") << false << false << false;
        QTest::newRow("one file system, copied") << false << true << false;
        QTest::newRow("another file system") << true << false << false;
        QTest::newRow("one file, another file system") << true << false << true;
        QTest::newRow("one file, copied") << false << true << true;
    }
    void movesEverything()
    {
        QFETCH(bool, otherFileSystem);
        QFETCH(bool, alwaysCopy);
        QFETCH(bool, oneFile);
        Scratch tmp;
        // Declared after the scratch folder and therefore destroyed before it. It is built for
        // every row, but only the rows that cross file systems need it to be usable.
        SecondFileSystem other(tmp.path());
        if (otherFileSystem && !other.ok())
            QSKIP("no second file system here (no /dev/shm of its own, and no root to mount one)");
        const QString from = tmp.path() + (oneFile ? "/Tivoro.log" : "/Tivoro");
        if (oneFile)
            writeBytes(QFile::encodeName(from), "una riga\n");
        else
            makeTree(from);
        // Nothing here creates "nuovo/posto", so the move has to make the missing parent folders
        // itself.
        const QString to = (otherFileSystem ? other.path : tmp.path()) + "/nuovo/posto/" + (oneFile ? "Tivoro.log" : "Tivoro");
        const auto before = snapshot(from);

        FolderMove move(from, to);
        move.setAlwaysCopy(alwaysCopy);
        int copied = 0;
        move.afterFileCopied = [&](const QString&) { ++copied; };
        QCOMPARE(move.run(), FolderMove::Outcome::moved);
        QCOMPARE(move.reason(), QString());
        QCOMPARE(snapshot(to), before);
        QVERIFY(!present(from));
        // A rename copies no file and gives 0. A copied tree gives 6, the regular files written by
        // makeTree; folders and the link do not count. A single file gives 1.
        QCOMPARE(copied, otherFileSystem || alwaysCopy ? (oneFile ? 1 : 6) : 0);
        // Nothing hidden left beside it.
        QCOMPARE(QDir(QFileInfo(to).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(to).fileName()});

        // Done is done: another run finds nothing to move.
        QCOMPARE(FolderMove(from, to).run(), FolderMove::Outcome::nothingToMove);
        // The second run must also leave the destination as it was, not just report that there was
        // nothing to do.
        QCOMPARE(snapshot(to), before);
    }

    // What a program that ran before the move made in the new place (empty
    // folders) is no data; a file there, even a hidden one, is.
    void destinationInTheWay_data()
    {
        QTest::addColumn<QStringList>("there");
        QTest::addColumn<bool>("taken");
        // A trailing slash marks a folder to create; other entries become files, or a link when
        // the name ends in "altrove". A folder must be listed before a file inside it.
        QTest::newRow("empty folders") << QStringList{"dati/", "models/", "codice/vecchio/"} << false;
        QTest::newRow("a file") << QStringList{"dati/", "dati/utenti.json"} << true;
        QTest::newRow("a hidden file") << QStringList{".impostazioni"} << true;
        QTest::newRow("a link") << QStringList{"dati/altrove"} << true;
    }
    void destinationInTheWay()
    {
        QFETCH(QStringList, there);
        QFETCH(bool, taken);
        Scratch tmp;
        const QString from = tmp.path() + "/prima";
        const QString to = tmp.path() + "/dopo";
        makeTree(from);
        QVERIFY(QDir().mkpath(to));
        for (const QString& entry : there) {
            // For the link the parent folder is made first, as its row lists none. The link points
            // at the source, so following it would lead to real data, yet the link alone must make
            // the destination taken.
            if (entry.endsWith(u'/'))
                QVERIFY(QDir().mkpath(to + "/" + entry));
            else if (entry.endsWith("altrove"))
                QVERIFY(QDir().mkpath(QFileInfo(to + "/" + entry).absolutePath()) && QFile::link(from, to + "/" + entry));
            else
                writeBytes(QFile::encodeName(to + "/" + entry), "già qui");
        }
        const auto source = snapshot(from);
        const auto destination = snapshot(to);

        FolderMove move(from, to);
        // Both paths are on one file system, where a rename would otherwise do; this forces the
        // copying path.
        move.setAlwaysCopy(true);
        QCOMPARE(move.run(), taken ? FolderMove::Outcome::destinationTaken : FolderMove::Outcome::moved);
        if (taken) {
            QCOMPARE(snapshot(from), source);
            QCOMPARE(snapshot(to), destination);
        } else {
            // Equality with the source also means that "codice/vecchio", which the source lacks,
            // is gone, and that "dati" and "models" carry the source's modes rather than those
            // mkpath gave them.
            QCOMPARE(snapshot(to), source);
            QVERIFY(!present(from));
        }
    }

    // A copy that cannot be made whole leaves the original as it was and
    // nothing at the destination, and says which file and why.
    void failedCopyLeavesTheOriginal_data()
    {
        // The fault selects the setup, the culprit is the path below the source that the reason
        // must name, and the last column is a piece of the reason text. The small disk has no
        // culprit file: there the reason names the destination file system.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("culprit");
        QTest::addColumn<QString>("said");
        QTest::newRow("a pipe") << "pipe" << "/dati/coda" << "è un file speciale";
        QTest::newRow("an unreadable file") << "unreadable" << "/dati/utenti.json" << "non si può leggere (permesso negato)";
        QTest::newRow("an unreadable folder") << "closed" << "/dati/brani" << "non si può leggere (permesso negato)";
        QTest::newRow("a write refused halfway") << "limit" << "/models/m.bin" << "file troppo grande per il disco di arrivo";
        QTest::newRow("a disk too small") << "small" << "" << "non c'è posto: servono 3 MB, liberi 1 MB";
    }
    void failedCopyLeavesTheOriginal()
    {
        QFETCH(QString, fault);
        QFETCH(QString, culprit);
        QFETCH(QString, said);
        Scratch tmp;
        const QString from = tmp.path() + "/Tivoro";
        makeTree(from);
        const QByteArray bad = QFile::encodeName(from + culprit);
        if ((fault == "unreadable" || fault == "closed") && ::geteuid() == 0)
            QSKIP("root reads every file: the pipe and the write limit stand in for it");
        // The pipe is made before the snapshot, so it belongs to the state that has to survive the
        // failed move.
        if (fault == "pipe")
            QCOMPARE(::mkfifo(bad.constData(), 0600), 0);
        // Taken while everything is still readable. After the chmod below, the snapshot would hold
        // "unreadable" or lack the folder's children.
        const auto before = snapshot(from);

        // Held by pointer because only one row needs it, and declared after the scratch folder so
        // that it is released first.
        std::unique_ptr<SecondFileSystem> small;
        QString to = tmp.path() + "/nuovo/Tivoro";
        QString named = from + culprit;
        if (fault == "small") {
            small = std::make_unique<SecondFileSystem>(tmp.path(), "1m");
            if (!small->ok())
                QSKIP("a small tmpfs cannot be mounted here (needs root)");
            to = small->path + "/Tivoro";
            named = small->path;
        }

        // The mode is saved here so that it can be put back after the run; otherwise the
        // comparison with the earlier snapshot would fail on the mode alone.
        struct stat original;
        QCOMPARE(::lstat(bad.constData(), &original), 0);
        if (fault == "unreadable" || fault == "closed")
            QCOMPARE(::chmod(bad.constData(), 0), 0);
        FolderMove move(from, to);
        move.setAlwaysCopy(true);
        FolderMove::Outcome outcome;
        if (fault == "limit") {
            // Files written by this process stop at 1 MB: the kernel refuses
            // the write that would go beyond, as a full disk does.
            rlimit saved;
            ::getrlimit(RLIMIT_FSIZE, &saved);
            // Only the soft limit is lowered. The hard limit stays, so a process without
            // privileges can raise the soft one again.
            rlimit limit = saved;
            limit.rlim_cur = 1024 * 1024;
            // By default SIGXFSZ ends the process. When it is ignored, the write past the limit
            // fails with EFBIG and the move can report it.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // No check stands between setting the limit and restoring it: a failed one would
            // return from the test and leave the limit on the whole process.
            outcome = move.run();
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            outcome = move.run();
        }
        ::chmod(bad.constData(), original.st_mode & 07777);

        // The checks start only after limit, signal handler and mode are restored, since a failing
        // check returns at once.
        QCOMPARE(outcome, FolderMove::Outcome::failed);
        QVERIFY2(move.reason().contains(named) && move.reason().contains(said), qPrintable(move.reason()));
        QCOMPARE(snapshot(from), before);
        QVERIFY(!present(to));
        QVERIFY(!present(move.stagingPath()));
        QVERIFY(!present(move.markPath()));
    }

    // Something that writes into the original while it is copied: the
    // check finds the copy different and nothing is moved.
    void changeDuringCopyIsCaught_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a file grows after its copy") << "dati/utenti.json";
        QTest::newRow("a file appears in a copied folder") << "dati/brani/nuovo.json";
    }
    void changeDuringCopyIsCaught()
    {
        QFETCH(QString, change);
        Scratch tmp;
        const QString from = tmp.path() + "/Tivoro";
        const QString to = tmp.path() + "/nuovo/Tivoro";
        makeTree(from);
        FolderMove move(from, to);
        move.setAlwaysCopy(true);
        bool changed = false;
        // The change is made once, when models/m.bin has been copied; both rows count on the
        // contents of "dati" having been dealt with by then. A failed check inside the callback
        // leaves only the callback.
        move.afterFileCopied = [&](const QString& copied) {
            if (changed || !copied.endsWith("/models/m.bin"))
                return;
            changed = true;
            // Append creates the file when it is missing, so the same lines serve both rows: one
            // file grows, the other appears.
            QFile file(from + "/" + change);
            QVERIFY(file.open(QIODevice::Append));
            file.write(", \"carla\"");
        };
        QCOMPARE(move.run(), FolderMove::Outcome::failed);
        // Shows that the hook really ran, so the failure cannot come from a run in which nothing
        // was changed.
        QVERIFY(changed);
        QVERIFY2(move.reason().contains("non corrisponde all'originale"), qPrintable(move.reason()));
        // What the other program wrote must survive in the original, which is the only place that
        // has it.
        QVERIFY(readFile(from + "/" + change).endsWith(", \"carla\""));
        QVERIFY(!present(to));
        QVERIFY(!present(move.stagingPath()));
        QVERIFY(!present(move.markPath()));
    }

    // An original that cannot be removed once the copy is in place: the
    // data count as moved, the reason says the old copy stays, and a later
    // run removes it.
    void originalThatStaysGoesLater()
    {
        Scratch tmp;
        const QString from = tmp.path() + "/Tivoro";
        const QString to = tmp.path() + "/nuovo/Tivoro";
        makeTree(from);
        // Root removes what any mode forbids; an immutable file it cannot.
        const QByteArray stuck = QFile::encodeName(from + (::geteuid() == 0 ? "/dati/utenti.json" : "/dati"));
        // Turns the obstacle on or off and tells whether that worked. Without root, mode 0500 on
        // "dati" keeps it readable but stops its entries from being unlinked. As root, the
        // immutable flag is set on one file, with its other flags read first and kept.
        const auto holdFast = [&](bool on) {
            if (::geteuid() != 0)
                return ::chmod(stuck.constData(), on ? 0500 : 0700) == 0;
            const int fd = ::open(stuck.constData(), O_RDONLY | O_NONBLOCK);
            int flags = 0;
            bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            if (fd >= 0)
                ::close(fd);
            return done;
        };
        if (!holdFast(true))
            QSKIP("this file system cannot keep a file from being removed");
        // The copy keeps the folder's mode: it is opened again for the
        // temporary folder's removal.
        auto release = qScopeGuard([&] {
            // Runs before the scratch folder is removed, also when a check fails early. Once the
            // later run has deleted the original, this call merely fails, which does no harm.
            holdFast(false);
            ::chmod(QFile::encodeName(to + "/dati").constData(), 0700);
        });
        // Taken after the obstacle is set, so without root it records "dati" as 0500, the mode the
        // copy must have too.
        const auto before = snapshot(from);

        FolderMove move(from, to);
        move.setAlwaysCopy(true);
        QCOMPARE(move.run(), FolderMove::Outcome::moved);
        QVERIFY2(move.reason().contains("la copia di prima in " + from + " non si è potuta togliere"),
                 qPrintable(move.reason()));
        QCOMPARE(snapshot(to), before);
        // Only presence is checked, because the removal may have deleted part of the original
        // before it got stuck.
        QVERIFY(present(from));
        QVERIFY(present(move.markPath()));

        QVERIFY(holdFast(false));
        FolderMove later(from, to);
        // Source and destination both exist here, yet the outcome is moved and not
        // destinationTaken: the mark left by the first run tells this apart from a destination
        // holding unrelated data.
        QCOMPARE(later.run(), FolderMove::Outcome::moved);
        QCOMPARE(later.reason(), QString());
        QVERIFY(!present(from));
        QVERIFY(!present(later.markPath()));
        QCOMPARE(snapshot(to), before);
    }

    // What a run cut off at each point leaves is settled by the next one:
    // a copy not yet checked is made again, a checked one is finished, a
    // move of somebody else's waiting in the same place is left alone.
    void earlierRunSettled_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("settled");
        QTest::newRow("a copy cut off before its check") << "partial copy" << true;
        QTest::newRow("a checked copy not yet in place") << "checked copy" << true;
        QTest::newRow("in place, the original still there") << "in place" << true;
        QTest::newRow("another move's checked copy") << "other mark" << false;
    }
    void earlierRunSettled()
    {
        QFETCH(QString, left);
        QFETCH(bool, settled);
        Scratch tmp;
        const QString from = tmp.path() + "/prima";
        const QString to = tmp.path() + "/dopo";
        makeTree(from);
        const auto before = snapshot(from);
        // Created before the leftovers because it supplies the staging and mark paths, so run()
        // has to look at the disk when it is called.
        FolderMove move(from, to);
        const auto copyTo = [&](const QString& place) {
            // The -a option keeps modes, times and links, without which the copy would not equal
            // the snapshot.
            QCOMPARE(QProcess::execute("cp", {"-a", from, place}), 0);
            QCOMPARE(snapshot(place), before);
        };
        // The mark holds the encoded path of the source it belongs to. The last row writes a
        // different path, and that alone makes the waiting copy somebody else's.
        const auto mark = [&](const QByteArray& source) {
            QFile file(move.markPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(source);
        };
        // There is no mark in this row, and the file stops in the middle of its first name; if it
        // were taken as complete, the final snapshot would differ.
        if (left == "partial copy") {
            QVERIFY(QDir().mkpath(move.stagingPath() + "/dati"));
            writeBytes(QFile::encodeName(move.stagingPath() + "/dati/utenti.json"), "[\"an");
        } else if (left == "checked copy") {
            copyTo(move.stagingPath());
            mark(QFile::encodeName(from));
        } else if (left == "in place") {
            copyTo(to);
            mark(QFile::encodeName(from));
        } else {
            copyTo(move.stagingPath());
            mark("/altrove/Selvane");
        }
        QCOMPARE(snapshot(from), before);

        QCOMPARE(move.run(), settled ? FolderMove::Outcome::moved : FolderMove::Outcome::destinationTaken);
        if (settled) {
            QCOMPARE(snapshot(to), before);
            QVERIFY(!present(from));
            QVERIFY(!present(move.stagingPath()));
            QVERIFY(!present(move.markPath()));
        } else {
            QCOMPARE(snapshot(from), before);
            QCOMPARE(snapshot(move.stagingPath()), before);
            QVERIFY(!present(to));
        }
    }
};

// Runs the tests with a core application and no GUI, so no display is needed. The moc include
// below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(FolderMoveTest)
#include "FolderMoveTest.moc"
