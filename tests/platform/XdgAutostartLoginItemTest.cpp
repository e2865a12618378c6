/*
 * Checks the autostart entry that starts the program at login: where its file goes, what it
 * contains, how its state is read back, and how a program path is quoted in it. The cases steer
 * the login item through HOME and XDG_CONFIG_HOME alone, pointing them at temporary folders or at
 * paths that are only computed. Those variables belong to the whole process, so each case sets
 * what it needs before it makes its item, and cleanup() undoes it. The last case proves that this
 * worked.
 */
#include "platform/linux/XdgAutostartLoginItem.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {
QByteArray read(const QString& path)
{
    // A file that can't be opened reads as empty, so a missing entry shows up as a failed text
    // check in registersAndUnregisters().
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class XdgAutostartLoginItemTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The launcher's (with-private-home.sh gives a private home): each case
    // moves these, and cleanup() puts them back, so that nothing later in
    // the process writes to another home, let alone the real one.
    const std::optional<QByteArray> launcherHome = environment("HOME");
    const std::optional<QByteArray> launcherConfig = environment("XDG_CONFIG_HOME");

    static std::optional<QByteArray> environment(const char* name)
    {
        // qgetenv() returns an empty array both for an unset variable and for one set to nothing.
        // Telling them apart here lets restore() unset the first and put the empty value back for
        // the second.
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qgetenv(name);
    }
    static void restore(const char* name, const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

private slots:
    // Qt Test calls this after each test function and after each data row, also when the case has
    // failed, so a failed check can't leave the variables moved.
    void cleanup()
    {
        restore("XDG_CONFIG_HOME", launcherConfig);
        restore("HOME", launcherHome);
    }

    void entryLivesInTheConfigFolder_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QByteArray("/somewhere/conf") << "/somewhere/conf/autostart/TivoroAdmin.desktop";
        // HOME in the expected path is a placeholder that the test function replaces with the
        // temporary folder. An empty config makes it unset XDG_CONFIG_HOME, and the path falls
        // back to .config under the home.
        QTest::newRow("unset") << QByteArray() << "HOME/.config/autostart/TivoroAdmin.desktop";
        QTest::newRow("relative is ignored") << QByteArray("conf") << "HOME/.config/autostart/TivoroAdmin.desktop";
    }
    void entryLivesInTheConfigFolder()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, expected);
        qputenv("HOME", dir.path().toUtf8());
        if (config.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", config);
        QCOMPARE(XdgAutostartLoginItem("/x").entryPath(), expected.replace("HOME", dir.path()));
    }

    // Written, read back, switched off by the desktop, removed.
    void registersAndUnregisters()
    {
        const QString config = dir.path() + QStringLiteral("/cycle");
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        // The path holds a space, double quotes, a dollar and a percent sign, which all need care
        // in an Exec line.
        const QString program = QStringLiteral("/opt/Tivoro \"Admin\"/$bin/100%/TivoroAdmin");
        XdgAutostartLoginItem item(program);
        const QString path = config + QStringLiteral("/autostart/TivoroAdmin.desktop");

        QCOMPARE(item.status(), LoginItem::Status::notRegistered);
        QCOMPARE(item.registerItem(), QString());
        QCOMPARE(item.status(), LoginItem::Status::enabled);
        const QByteArray text = read(path);
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nName=Tivoro Admin\n"));
        QVERIFY(text.contains("\nExec=" + XdgAutostartLoginItem::execValue(program).toUtf8() + "\n"));
        // Registering again leaves one entry, still enabled.
        QCOMPARE(item.registerItem(), QString());
        QCOMPARE(item.status(), LoginItem::Status::enabled);

        // A desktop's settings switch it off by editing the entry.
        QFile f(path);
        // Appending puts the key in the last group of the file, which has to be [Desktop Entry]
        // for the key to count. The entry still exists afterwards, so the status must come from
        // its content and not from its presence.
        QVERIFY(f.open(QIODevice::Append));
        f.write("Hidden=true\n");
        f.close();
        QCOMPARE(item.status(), LoginItem::Status::notRegistered);

        QCOMPARE(item.unregisterItem(), QString());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(item.status(), LoginItem::Status::notRegistered);
        // Nothing to remove is no failure.
        QCOMPARE(item.unregisterItem(), QString());
    }

    // The desktop-entry quoting of Exec, undone the way a launcher reads it.
    // "systemctl --user enable tivoro" links the unit into a .wants folder
    // of the user's configuration: then the server is the service's.
    void theServiceEnabled_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing enabled") << QString() << false;
        QTest::newRow("enabled") << "systemd/user/default.target.wants/tivoro.service" << true;
        QTest::newRow("wanted by another target") << "systemd/user/graphical-session.target.wants/tivoro.service"
                                                  << true;
        QTest::newRow("another unit") << "systemd/user/default.target.wants/tivoro-prova.service" << false;
        QTest::newRow("only installed") << "systemd/user/tivoro.service" << false;
    }
    void theServiceEnabled()
    {
        QFETCH(QString, link);
        QFETCH(bool, enabled);
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        if (!link.isEmpty()) {
            const QString path = config.path() + u'/' + link;
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            // Making a symbolic link doesn't require its target to exist, so the unit needn't be
            // installed on the machine that runs the test.
            QVERIFY(QFile::link("/usr/lib/systemd/user/tivoro.service", path));
        }
        QCOMPARE(XdgAutostartLoginItem("/usr/bin/TivoroAdmin").serverRunsAsService(), enabled);
    }

    void execValueQuotesAnyPath_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/TivoroAdmin" << "\"/usr/bin/TivoroAdmin\"";
        QTest::newRow("space") << "/opt/A B/x" << "\"/opt/A B/x\"";
        // Two layers of escaping add up: quoting turns " into \" and $ into \$, then the string
        // escaping of the file doubles each backslash, which gives \\" and \\$.
        QTest::newRow("quote and dollar") << "/a\"b$c" << "\"/a\\\\\"b\\\\$c\"";
        // By the same two layers one backslash becomes two and then four. A percent sign is only
        // doubled, since a single one would start a field code.
        QTest::newRow("backslash") << "/a\\b" << "\"/a\\\\\\\\b\"";
        QTest::newRow("percent") << "/100%" << "\"/100%%\"";
    }
    void execValueQuotesAnyPath()
    {
        QFETCH(QString, program);
        QTEST(XdgAutostartLoginItem::execValue(program), "exec");
    }

    void aWriteThatFailsSaysWhy()
    {
        const QString config = dir.path() + QStringLiteral("/blocked");
        QDir().mkpath(config);
        QFile blocker(config + QStringLiteral("/autostart"));
        // A plain file now has the name that the autostart folder needs, so creating the folder
        // fails whatever rights the test runs with.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        XdgAutostartLoginItem item("/x");
        QCOMPARE(item.registerItem(), QStringLiteral("Non riesco a creare la cartella %1/autostart.").arg(config));
        QCOMPARE(item.status(), LoginItem::Status::notRegistered);
    }

    // Last: the cases before it have moved both and been cleaned up.
    void theLaunchersFoldersAreBackAfterEachCase()
    {
        QCOMPARE(environment("HOME"), launcherHome);
        QCOMPARE(environment("XDG_CONFIG_HOME"), launcherConfig);
        QVERIFY(launcherHome);
    }
};

QTEST_GUILESS_MAIN(XdgAutostartLoginItemTest)
#include "XdgAutostartLoginItemTest.moc"
