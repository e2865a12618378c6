/*
 * Writes notes through SupervisorLog into temporary folders and reads the files back, checking
 * their text, their modes and what stands at the log's path afterwards. Two of the tests are
 * driven by tables, whose rows name what to put at that path before the call. Two heavier ones
 * need more around them: one mounts a tiny tmpfs, fills it and swaps standard error for a file,
 * the other starts the fixture server of an Installation so that a child process and the test
 * append to one log together.
 */
#include "SupervisorFixture.h"

#include "supervision/FileSteps.h"
#include "supervision/SupervisorLog.h"

#include <QRegularExpression>

#include <QScopeGuard>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

class SupervisorLogTest : public QObject {
    Q_OBJECT

private slots:
    void lineFormat()
    {
        const QString line = SupervisorLog::line(QStringLiteral("avvio del server da /x/y"));
        static const QRegularExpression format(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} \\[Tivoro Server\\] avvio del server da /x/y\\n$"));
        // The line carries its own newline, so a caller can write it as it is. The first 23
        // characters are the stamp: 10 for the date, a space, and 12 for the time with its
        // milliseconds.
        QVERIFY2(format.match(line).hasMatch(), qPrintable(line));
        // Local time: the stamp is now, to the second or so.
        const QDateTime stamp = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
        QVERIFY(qAbs(stamp.msecsTo(QDateTime::currentDateTime())) < 5000);
    }

    void appendsAndCreates()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + QStringLiteral("/Tivoro.log");
        SupervisorLog log(path);
        log.note(QStringLiteral("prima"));
        // A file created here is readable by its owner only: the log carries
        // access keys.
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits that st_mode also holds.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        // Leaves the file without a final newline, as when the server is in the middle of a line,
        // and readable by others. The same log object then writes again, so it is the note and not
        // the constructor that must put the mode right.
        writeFile(path, readFile(path) + "riga del server senza fine");
        ::chmod(QFile::encodeName(path).constData(), 0644);
        log.note(QStringLiteral("riga\ndoppia"));
        const QList<QByteArray> lines = readFile(path).split('\n');
        // The note goes straight after the unfinished line and its own newline is kept: "prima",
        // then "riga del server senza fine" with the stamp and "riga" behind it, then "doppia",
        // then the empty piece after the last newline, which makes 4.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].endsWith("] prima"));
        QVERIFY(lines[1].startsWith("riga del server senza fine"));
        QVERIFY(lines[1].endsWith("] riga"));
        QCOMPARE(lines[2], QByteArray("doppia"));
        QCOMPARE(lines[3], QByteArray());
        // An existing file readable by others is made private again.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    // Something else than a regular file in the log's place is never
    // waited on, written to or made private: the note is lost at once, and
    // opening it says what is wrong.
    void logThatIsNotAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("link to a pipe") << "link to a pipe";
        QTest::newRow("link to /dev/full") << "link to /dev/full";
        QTest::newRow("folder") << "folder";
    }
    void logThatIsNotAFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir tmp;
        const QString path = tmp.path() + QStringLiteral("/Tivoro.log");
        const QByteArray name = QFile::encodeName(path);
        const QByteArray pipe = QFile::encodeName(tmp.path() + QStringLiteral("/tubo"));
        if (kind == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        if (kind == QLatin1String("link to a pipe")) {
            QCOMPARE(::mkfifo(pipe.constData(), 0644), 0);
            QCOMPARE(::symlink(pipe.constData(), name.constData()), 0);
        }
        if (kind == QLatin1String("link to /dev/full"))
            QCOMPARE(::symlink("/dev/full", name.constData()), 0);
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));

        // A note that waits on the pipe is let go after a while, so that
        // the test can tell instead of hanging.
        std::atomic<bool> done = false, released = false;
        // Polls for up to 200 times 50 ms, about 10 s, before it decides that the note is stuck.
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!done) {
                released = true;
                // A writer blocked in opening a pipe goes on once somebody opens the reading end.
                // O_NONBLOCK keeps this open from waiting in its turn, and the half second gives
                // the writer time to get through before the reader goes.
                const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (reader >= 0)
                    ::close(reader);
            }
        });
        SupervisorLog(path).note(QStringLiteral("persa"));
        const SupervisorLog::Opened opened = SupervisorLog::open(path);
        // Set before the join, or the join would last the watchdog's full 10 s and count as a
        // release. The checks wait until after it, because a failing one returns from the
        // function, and destroying a thread that is not joined ends the program.
        done = true;
        watchdog.join();
        QVERIFY2(!released, "the note waited on the pipe");
        QCOMPARE(opened.fd, -1);
        QCOMPARE(opened.problem,
                 QStringLiteral("Il registro %1 non è un file normale: il server non vi scrive e le note vanno perse.").arg(path));
        struct stat st;
        // stat follows the link, so both pipe rows look at the pipe itself: still 0644 means that
        // it was not made private. The folder and the device are left out because their modes were
        // not set here.
        if (kind != QLatin1String("folder") && kind != QLatin1String("link to /dev/full")) {
            QCOMPARE(::stat(name.constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0644));
        }
    }

    // The log is set aside once it is larger than the limit, over the one
    // older copy, both readable by their owner only. Anything but a
    // regular file in its place is left alone (and never waited on), and
    // so is the log when a folder stands where the older copy would go.
    void rotation_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("older");
        QTest::addColumn<bool>("rotated");
        // The limit itself still fits: a log of exactly this size stays, one byte more and it is
        // set aside.
        const qint64 limit = SupervisorLog::rotationSize;
        QTest::newRow("over the limit") << "file" << limit + 1 << "" << true;
        QTest::newRow("at the limit") << "file" << limit << "" << false;
        QTest::newRow("over the older copy") << "file" << limit + 1 << "file" << true;
        QTest::newRow("over a link as the older copy") << "file" << limit + 1 << "link" << true;
        QTest::newRow("a folder as the older copy") << "file" << limit + 1 << "folder" << false;
        // The size belongs to the link's target, so the row fails if the link is followed and
        // judged by the file behind it.
        QTest::newRow("a link to a large file") << "link" << limit + 1 << "" << false;
        // The size is unused in this row and the next two, since only "file" and "link" make a
        // large file.
        QTest::newRow("a pipe") << "pipe" << qint64(0) << "" << false;
        QTest::newRow("a link to /dev/zero") << "device link" << qint64(0) << "" << false;
        QTest::newRow("missing") << "none" << qint64(0) << "" << false;
    }
    void rotation()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, size);
        QFETCH(QString, older);
        QFETCH(bool, rotated);
        QTemporaryDir tmp;
        const QString path = tmp.path() + QStringLiteral("/Tivoro.log");
        const QString olderPath = SupervisorLog::olderCopy(path);
        QCOMPARE(olderPath, tmp.path() + QStringLiteral("/Tivoro.log.1"));
        const QString elsewhere = tmp.path() + QStringLiteral("/altrove.log");
        const QByteArray name = QFile::encodeName(path);
        // Large and sparse: only the first line is written.
        const auto makeLarge = [&](const QString& file) {
            // truncate extends the file with a hole, so the size costs no disk space. The mode
            // 0644 is set on purpose, so that 0600 after the rotation can only come from the
            // rotation.
            writeFile(file, "la prima riga\n");
            QCOMPARE(::truncate(QFile::encodeName(file).constData(), size), 0);
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        };
        if (kind == QLatin1String("file"))
            makeLarge(path);
        if (kind == QLatin1String("link")) {
            makeLarge(elsewhere);
            QVERIFY(QFile::link(elsewhere, path));
        }
        if (kind == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        if (kind == QLatin1String("device link"))
            QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
        const QString copyTarget = tmp.path() + QStringLiteral("/copia-altrove");
        if (older == QLatin1String("file"))
            writeFile(olderPath, "la copia di prima\n");
        // The older copy is a link to a file that must survive: the link itself has to be
        // replaced, and nothing written through it.
        if (older == QLatin1String("link")) {
            writeFile(copyTarget, "non toccare\n");
            QVERIFY(QFile::link(copyTarget, olderPath));
        }
        if (older == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(olderPath + QStringLiteral("/dentro")));

        QCOMPARE(SupervisorLog::rotate(path), rotated);

        if (rotated) {
            QVERIFY(!FileSteps::exists(path));
            // isFile() follows links, so a link to a regular file would pass it; isSymLink() rules
            // that out.
            QVERIFY(QFileInfo(olderPath).isFile() && !QFileInfo(olderPath).isSymLink());
            // The size and the first line show that this is the log itself, and not the older
            // copy, which began with "la copia di prima".
            QCOMPARE(QFileInfo(olderPath).size(), size);
            QVERIFY(readFile(olderPath).startsWith("la prima riga\n"));
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(olderPath).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
            // The next note begins a new log, private too.
            SupervisorLog(path).note(QStringLiteral("di nuovo"));
            QVERIFY(readFile(path).endsWith("] di nuovo\n"));
            QCOMPARE(::stat(name.constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        } else if (kind == QLatin1String("file")) {
            // Reached by the rows "at the limit" and "a folder as the older copy", where the log
            // must keep its full length.
            QCOMPARE(QFileInfo(path).size(), size);
        }
        if (kind == QLatin1String("link")) {
            QCOMPARE(QFileInfo(path).symLinkTarget(), elsewhere);
            QCOMPARE(QFileInfo(elsewhere).size(), size);
        }
        if (kind == QLatin1String("pipe"))
            QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
        if (older == QLatin1String("link"))
            QCOMPARE(readFile(copyTarget), QByteArray("non toccare\n"));
        if (older == QLatin1String("folder"))
            QVERIFY(QFileInfo(olderPath + QStringLiteral("/dentro")).isDir());
        if (kind == QLatin1String("none"))
            QVERIFY(!FileSteps::exists(path) && !FileSteps::exists(olderPath));
    }

    // A full disk loses the notes, and says so on standard error once, not
    // once per note; when notes are written again, the next time the disk
    // fills up is told again.
    void fullDiskIsToldOnce()
    {
        QTemporaryDir tmp;
        const QString disk = tmp.path() + QStringLiteral("/disco");
        QVERIFY(QDir().mkdir(disk));
        if (::mount("tivoro-test", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=16k") != 0)
            QSKIP("a small tmpfs cannot be mounted here (needs root)");
        // Declared after tmp and so run before it is destroyed: the disk is unmounted before the
        // temporary folder is removed. MNT_DETACH works even while a file there is still open.
        auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
        const QString path = disk + QStringLiteral("/Tivoro.log");
        const QString filler = disk + QStringLiteral("/riempitivo");
        // Every byte of the disk taken, the free end of the log's last
        // page too (tmpfs gives files whole pages).
        const auto fill = [&] {
            // The filler goes first and takes the free pages, which leaves the log only the rest
            // of its own last page. A write cut short by lack of space still counts as progress;
            // the loops end when nothing more can be written.
            for (const QString& file : {filler, path}) {
                const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT, 0600);
                const QByteArray block(4096, 'x');
                while (::write(fd, block.constData(), size_t(block.size())) > 0) {
                }
                while (::write(fd, "x", 1) > 0) {
                }
                ::close(fd);
            }
        };

        // Standard error into a file while the notes are written.
        const QString errors = tmp.path() + QStringLiteral("/stderr.txt");
        // Text already buffered must go to the real standard error, not into the captured file.
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        const int capture = ::open(QFile::encodeName(errors).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(saved >= 0 && capture >= 0);
        ::dup2(capture, STDERR_FILENO);
        ::close(capture);
        // Covers a return before the normal restoring below.
        auto restore = qScopeGuard([&] {
            std::fflush(stderr);
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        });

        SupervisorLog log(path);
        log.note(QStringLiteral("prima"));
        fill();
        for (int i = 0; i < 10; ++i)
            log.note(QStringLiteral("persa %1").arg(i));
        // Frees the filler's pages, so the next note fits although the log itself is still padded
        // with x.
        QFile::remove(filler);
        log.note(QStringLiteral("di nuovo"));
        fill();
        for (int i = 0; i < 10; ++i)
            log.note(QStringLiteral("persa ancora %1").arg(i));
        // Restored by hand so that the checks below report to the real standard error. The guard
        // is dismissed first because it would use the closed descriptor again, and the flush comes
        // before dup2 so that buffered text still lands in the captured file.
        restore.dismiss();
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);

        const QString told = QStringLiteral("TivoroAdmin: il registro %1 non si può scrivere (disco pieno): le note "
                                            "vanno perse finché non si può scrivere di nuovo.\n")
                                 .arg(path);
        // Twenty notes are lost in two runs of ten, with one written between them, so the message
        // appears exactly twice.
        QCOMPARE(QString::fromUtf8(readFile(errors)), told + told);
        const QByteArray written = readFile(path);
        QVERIFY(written.contains("] prima\n"));
        QVERIFY(written.contains("] di nuovo\n"));
        QVERIFY(!written.contains("persa"));
    }

    void missingFolderLosesTheNote()
    {
        QTemporaryDir tmp;
        const QString folder = tmp.path() + QStringLiteral("/Logs");
        SupervisorLog(folder + QStringLiteral("/Tivoro.log")).note(QStringLiteral("persa"));
        // The note must not create the folder either.
        QVERIFY(!QFileInfo::exists(folder));
    }

    // The child's output and the notes share the file: thousands of server
    // lines and hundreds of notes written at the same time, none lost or torn.
    void notesBetweenServerOutput()
    {
        Installation inst;
        inst.behave("chatty 20000");
        auto server = inst.server(freePort());
        const ServerFolders f = inst.folders();
        server->start();
        QVERIFY(server->childRunning());

        SupervisorLog log(f.logFile);
        // Notes start only once the server has begun to write, so that the two overlap.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(f.logFile).contains("riga del server 0\n"), 20000);
        // Notes go on for as long as the server writes.
        int notes = 0;
        QElapsedTimer clock;
        clock.start();
        // The time limit ends the loop if the closing line never comes. Had the server finished
        // before the first round, no note would be written and the check below would fail.
        while (!readFile(f.logFile).contains("fine del server\n") && clock.elapsed() < 20000)
            for (int i = 0; i < 20; ++i)
                log.note(QStringLiteral("nota %1").arg(notes++));
        QVERIFY(notes >= 20);
        // The child is stopped before the count, so that it adds nothing while the file is read.
        QCoro::waitFor(server->stopAndWait());

        int serverLines = 0, noteLines = 0, launchNotes = 0, notesAmidServerLines = 0;
        QList<int> noteOrder;
        static const QRegularExpression noteLine(QStringLiteral("^[0-9-]{10} [0-9:]{8},\\d{3} \\[Tivoro Server\\] (.*)$"));
        for (const QByteArray& raw : readFile(f.logFile).split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (line.isEmpty())
                continue;
            // Only the start of a numbered line is compared. A note stuck to the end of "riga del
            // server 7" would pass here, but it would then be missing from noteLines and fail the
            // count below.
            if (line.startsWith(QLatin1String("riga del server ")) || line == QLatin1String("fine del server")) {
                ++serverLines;
                continue;
            }
            const QRegularExpressionMatch m = noteLine.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("torn line: ") + line));
            if (m.captured(1).startsWith(QLatin1String("avvio del server da "))) {
                ++launchNotes;
                continue;
            }
            QVERIFY2(m.captured(1).startsWith(QLatin1String("nota ")), qPrintable(line));
            // "nota " is 5 characters, so "nota 12" gives 12.
            noteOrder << m.captured(1).mid(5).toInt();
            // True between the first server line and the last, the 20001st.
            if (serverLines > 0 && serverLines < 20001)
                ++notesAmidServerLines;
            ++noteLines;
        }
        // The 20000 numbered lines and the closing "fine del server".
        QCOMPARE(serverLines, 20001);
        QCOMPARE(noteLines, notes);
        QCOMPARE(launchNotes, 1);
        // The notes were numbered upwards as they were written, so their order in the file must
        // rise too.
        QVERIFY(std::is_sorted(noteOrder.begin(), noteOrder.end()));
        // The two writers really did take turns.
        QVERIFY(notesAmidServerLines > 0);
    }
};

// Gives the tests a QCoreApplication without a display. The moc file is included below because the
// Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(SupervisorLogTest)
#include "SupervisorLogTest.moc"
