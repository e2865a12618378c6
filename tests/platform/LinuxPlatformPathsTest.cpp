/*
 * Checks the paths that LinuxPlatformPaths derives from an executable's place and from the
 * environment. The tests build small trees in temporary folders, set HOME and the XDG variables of
 * their own process, and then compare the answers as strings. Those variables stay changed when a
 * test ends, so a test whose answer depends on one sets or unsets it first.
 */
#include "platform/linux/LinuxPlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// The command that an autostart entry names for an executable: the
// <prefix>/bin link of an installed tree when it leads to the executable,
// else the executable itself.
class LinuxPlatformPathsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Writes a small file at path, making its folders as needed, and returns the path, or a null
    // string when the file cannot be opened. It gets no execute permission, so the expected
    // commands do not depend on one.
    QString makeProgram(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("#!/bin/sh\n");
        return path;
    }

private slots:
    // The rows share one temporary folder that is not emptied between them, so each row has a top
    // folder of its own: usr, opt, local and so on. A new row that reuses one may meet the links
    // of another.
    void commandForAnExecutable_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("link");       // bin link to make, relative to the temporary folder
        QTest::addColumn<QString>("linkTarget"); // what it points to, as written
        QTest::addColumn<QString>("expected");   // relative to the temporary folder

        // A relative target counts from the link's own folder: usr/bin plus
        // ../lib/tivoro/TivoroAdmin is usr/lib/tivoro/TivoroAdmin, the executable, so the link is
        // the command.
        QTest::newRow("installed, through its link")
            << "usr/lib/tivoro/TivoroAdmin" << "usr/bin/TivoroAdmin" << "../lib/tivoro/TivoroAdmin"
            << "usr/bin/TivoroAdmin";
        // ABS marks a target to be made absolute under the temporary folder, whose path is not
        // known when the rows are written.
        QTest::newRow("installed, absolute link")
            << "opt/x/lib/tivoro/TivoroAdmin" << "opt/x/bin/TivoroAdmin" << "ABS/opt/x/lib/tivoro/TivoroAdmin"
            << "opt/x/bin/TivoroAdmin";
        QTest::newRow("installed, no link") << "local/lib/tivoro/TivoroAdmin" << "" << ""
                                            << "local/lib/tivoro/TivoroAdmin";
        // From other/bin the target is elsewhere/TivoroAdmin, an existing file but not the
        // executable asked about, so the link must not be used.
        QTest::newRow("the link leads elsewhere")
            << "other/lib/tivoro/TivoroAdmin" << "other/bin/TivoroAdmin" << "../../elsewhere/TivoroAdmin"
            << "other/lib/tivoro/TivoroAdmin";
        // Gone is never made, so the link resolves to no file at all.
        QTest::newRow("a dangling link") << "dang/lib/tivoro/TivoroAdmin" << "dang/bin/TivoroAdmin"
                                         << "../lib/tivoro/Gone" << "dang/lib/tivoro/TivoroAdmin";
        // FILE asks for a regular file in place of the link. Being at the right path is not
        // enough; it has to lead to the executable.
        QTest::newRow("a plain file, not a link")
            << "copy/lib/tivoro/TivoroAdmin" << "copy/bin/TivoroAdmin" << "FILE" << "copy/lib/tivoro/TivoroAdmin";
        QTest::newRow("a build folder") << "build/bin/TivoroAdmin" << "" << "" << "build/bin/TivoroAdmin";
        // The link does lead to the executable, but the executable lies in home/tivoro and not in
        // a lib/tivoro folder, so this is no installed tree.
        QTest::newRow("a folder merely named tivoro")
            << "home/tivoro/TivoroAdmin" << "home/bin/TivoroAdmin" << "../tivoro/TivoroAdmin"
            << "home/tivoro/TivoroAdmin";
    }
    void commandForAnExecutable()
    {
        QFETCH(QString, executable);
        QFETCH(QString, link);
        QFETCH(QString, linkTarget);
        QFETCH(QString, expected);
        const QString root = dir.path() + '/';
        QVERIFY(!makeProgram(root + executable).isEmpty());
        // Made for every row, though only "the link leads elsewhere" needs it: without this file
        // that row would test a dangling link again.
        makeProgram(dir.path() + "/elsewhere/TivoroAdmin");
        if (!link.isEmpty()) {
            QDir().mkpath(QFileInfo(root + link).absolutePath());
            if (linkTarget == "FILE")
                QVERIFY(!makeProgram(root + link).isEmpty());
            else
                QVERIFY(QFile::link(linkTarget.startsWith("ABS") ? root + linkTarget.mid(4) : linkTarget, root + link));
        }
        QCOMPARE(LinuxPlatformPaths::commandFor(root + executable), root + expected);
    }

    // The user's places follow the XDG base directories; a variable that is
    // unset, empty or relative gives the default under the home.
    void userPlaces_data()
    {
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("cacheHome");
        QTest::addColumn<QString>("stateHome");
        QTest::addColumn<QString>("support");
        QTest::addColumn<QString>("cache");
        QTest::addColumn<QString>("log");
        // A null QString unsets the variable, while "" in the "empty" row sets it to an empty
        // value; both must lead to the defaults. HOME in an expected path is replaced by the
        // test's home folder.
        QTest::newRow("defaults") << QString() << QString() << QString() << "HOME/.local/share/Tivoro"
                                  << "HOME/.cache/Tivoro" << "HOME/.local/state/Tivoro/Tivoro.log";
        // The trailing slash of /d/data/ must not be doubled: the result is /d/data/Tivoro.
        QTest::newRow("set") << "/d/data/" << "/d/cache" << "/d/state" << "/d/data/Tivoro" << "/d/cache/Tivoro"
                             << "/d/state/Tivoro/Tivoro.log";
        QTest::newRow("empty") << "" << "" << "" << "HOME/.local/share/Tivoro" << "HOME/.cache/Tivoro"
                               << "HOME/.local/state/Tivoro/Tivoro.log";
        QTest::newRow("relative, ignored") << "data" << "./cache" << "state/" << "HOME/.local/share/Tivoro"
                                           << "HOME/.cache/Tivoro" << "HOME/.local/state/Tivoro/Tivoro.log";
    }
    void userPlaces()
    {
        QFETCH(QString, dataHome);
        QFETCH(QString, cacheHome);
        QFETCH(QString, stateHome);
        QFETCH(QString, support);
        QFETCH(QString, cache);
        QFETCH(QString, log);
        const QString home = dir.path() + "/home";
        qputenv("HOME", home.toUtf8());
        const auto set = [](const char* name, const QString& value) {
            // isNull and not isEmpty: an empty value has to reach the environment, or the "empty"
            // row would repeat "defaults".
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value.toUtf8());
        };
        set("XDG_DATA_HOME", dataHome);
        set("XDG_CACHE_HOME", cacheHome);
        set("XDG_STATE_HOME", stateHome);
        // Built after the variables are set, so the result holds whether they are read on
        // construction or in the getters.
        const LinuxPlatformPaths paths;
        QCOMPARE(paths.supportFolder(), support.replace("HOME", home));
        QCOMPARE(paths.cacheFolder(), cache.replace("HOME", home));
        QCOMPARE(paths.logFile(), log.replace("HOME", home));
        // The earlier places depend on the home alone, so the same paths are expected in every
        // row, whatever the XDG variables say.
        QCOMPARE(paths.earlierSupportFolder(), home + "/Library/Application Support/Tivoro");
        QCOMPARE(paths.earlierLogFile(), home + "/Library/Logs/Tivoro.log");
    }

    // The instance folder is one place under the home whatever the session
    // says: a launch from the desktop and one from cron or ssh, without the
    // session's variables, find the same lock.
    void instanceFolder_data()
    {
        QTest::addColumn<QString>("stateHome");
        QTest::addColumn<QString>("runtime");
        QTest::newRow("no session") << QString() << QString();
        QTest::newRow("desktop session") << QString() << "run";
        QTest::newRow("own state folder") << "state" << "run";
    }
    void instanceFolder()
    {
        QFETCH(QString, stateHome);
        QFETCH(QString, runtime);
        QTemporaryDir tmp;
        qputenv("HOME", (tmp.path() + "/home").toUtf8());
        const auto set = [&tmp](const char* name, const QString& value) {
            if (value.isNull()) {
                qunsetenv(name);
                return;
            }
            QVERIFY(QDir().mkpath(tmp.path() + '/' + value));
            // Owner-only access is what the "private" row of runtimeFolder needs for acceptance.
            // The session's folder is thus a usable one, and the instance folder must still not
            // move there.
            QFile::setPermissions(tmp.path() + '/' + value, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv(name, (tmp.path() + '/' + value).toUtf8());
        };
        set("XDG_STATE_HOME", stateHome);
        set("XDG_RUNTIME_DIR", runtime);
        // The expected path is the same for all rows, even with XDG_STATE_HOME set, which does
        // move the log file in userPlaces.
        QCOMPARE(LinuxPlatformPaths().instanceFolder(), tmp.path() + "/home/.local/state/Tivoro/esecuzione");
    }

    // The runtime folder is $XDG_RUNTIME_DIR only when it is private to this
    // user, as the XDG rules require; otherwise there is none, and never a
    // temp folder that others share.
    void runtimeFolder_data()
    {
        QTest::addColumn<QString>("runtime"); // in the temporary folder, unless absolute
        QTest::addColumn<int>("mode");        // of the folder made there; none when 0
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("relative"); // the variable names it relative to the working folder
        QTest::addColumn<bool>("used");
        QTest::newRow("private") << "run" << 0700 << false << false << true;
        QTest::newRow("unset") << QString() << 0 << false << false << false;
        QTest::newRow("others may enter") << "run" << 0711 << false << false << false;
        // An absolute path is used as it stands, and mode 0 leaves the real /tmp untouched.
        QTest::newRow("shared like /tmp") << "/tmp" << 0 << false << false << false;
        // The folder exists with mode 0700 and can be reached from the working folder, so the
        // relative name is the only reason to refuse it.
        QTest::newRow("relative") << "run" << 0700 << false << true << false;
        QTest::newRow("missing") << "gone" << 0 << false << false << false;
        QTest::newRow("another user's") << "run" << 0700 << true << false << false;
    }
    void runtimeFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(bool, relative);
        QFETCH(bool, used);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QTemporaryDir tmp;
        qputenv("HOME", (tmp.path() + "/home").toUtf8());
        qputenv("XDG_STATE_HOME", (tmp.path() + "/state").toUtf8());
        // For the "unset" row this is just the temporary folder with a slash; it goes unused,
        // since the variable is removed and the expected answer is empty.
        const QString folder = QDir::isAbsolutePath(runtime) ? runtime : tmp.path() + '/' + runtime;
        if (mode) {
            QVERIFY(QDir().mkpath(folder));
            // mkpath creates folders subject to the umask, so the exact mode is set separately.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
        }
        if (otherOwner)
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        const QString working = QDir::currentPath();
        // Makes the relative name "run" lead to the folder just made.
        QDir::setCurrent(tmp.path());
        if (runtime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", (relative ? runtime : folder).toUtf8());
        const QString chosen = LinuxPlatformPaths().runtimeFolder();
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave later tests in a folder that is deleted with tmp.
        QDir::setCurrent(working);
        QCOMPARE(chosen, used ? folder : QString());
    }

    // The build folder's program is not installed by any package.
    void theBuildIsNotPackageManaged()
    {
        QVERIFY(!LinuxPlatformPaths().packageManaged());
    }
};

QTEST_GUILESS_MAIN(LinuxPlatformPathsTest)
#include "LinuxPlatformPathsTest.moc"
