#include "HeadlessAdmin.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
struct Run {
    int exitCode = -1;
    QByteArray output;
};

Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {},
        int timeout = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted()) {
        result.output = program.toUtf8() + " did not start";
        return result;
    }
    process.waitForFinished(timeout);
    result.output = process.readAll();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// The processes whose parent is pid.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> found;
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QByteArray& child : readFile(tasks.filePath(task) + "/children").split(' '))
            if (!child.trimmed().isEmpty())
                found << child.trimmed().toLongLong();
    return found;
}
} // namespace

// systemd's user unit for the supervisor: as systemd reads it, as the
// install rules put it in place, and, where this user has a user manager,
// started, restarted and stopped through systemctl.
class ServiceUnitTest : public QObject {
    Q_OBJECT

private slots:
    // systemd-analyze reports a unit it cannot read in full (an unknown key,
    // a bad value, a program that is not there) with a line, even where its
    // status stays 0: the unit passes only when it says nothing.
    void systemdReadsTheUnit_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("clean");
        QTest::newRow("as built") << QByteArray() << QByteArray() << true;
        QTest::newRow("a key misspelt") << QByteArray("Type=notify") << QByteArray("Typo=notify") << false;
        QTest::newRow("a bad kill mode") << QByteArray("KillMode=mixed") << QByteArray("KillMode=misto") << false;
        QTest::newRow("no such program") << QByteArray("/bin/TivoroAdmin ") << QByteArray("/bin/TivoroAdminX ")
                                         << false;
    }
    void systemdReadsTheUnit()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, clean);
        QByteArray unit = readFile(TIVORO_BUILD_UNIT);
        QVERIFY(unit.contains("\nExecStart=" TIVORO_BINARY_DIR "/bin/TivoroAdmin --headless\n"));
        if (!from.isEmpty()) {
            QVERIFY(unit.contains(from));
            unit.replace(from, to);
        }
        QTemporaryDir tmp;
        writeFile(tmp.path() + "/tivoro.service", unit);
        const Run verify = run("systemd-analyze", {"--user", "verify", "--man=no", tmp.path() + "/tivoro.service"});
        if (clean)
            QVERIFY2(verify.exitCode == 0 && verify.output.isEmpty(), verify.output.constData());
        else
            QVERIFY2(!verify.output.isEmpty(), "systemd-analyze found nothing wrong");
    }

    // The install rules put the unit where the user manager looks for the
    // units of packages, naming the program under the same prefix.
    void installRulesPlaceTheUnit_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("/usr, as the package") << "/usr";
        QTest::newRow("/usr/local") << "/usr/local";
    }
    void installRulesPlaceTheUnit()
    {
        QFETCH(QString, prefix);
        QTemporaryDir destination;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DESTDIR", destination.path());
        const Run install = run("cmake", {"--install", TIVORO_BINARY_DIR, "--prefix", prefix}, environment, 600000);
        QVERIFY2(install.exitCode == 0, install.output.constData());
        const QString unit = destination.path() + prefix + "/lib/systemd/user/tivoro.service";
        const QByteArray text = readFile(unit);
        QVERIFY2(text.contains("\nExecStart=" + QFile::encodeName(prefix) + "/lib/tivoro/TivoroAdmin --headless\n"),
                 text.constData());
        QVERIFY(QFileInfo(destination.path() + prefix + "/lib/tivoro/TivoroAdmin").isExecutable());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(unit).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
        // The same unit as the build's, but for the program it names.
        QByteArray built = readFile(TIVORO_BUILD_UNIT);
        built.replace(TIVORO_BINARY_DIR "/bin/TivoroAdmin", QFile::encodeName(prefix) + "/lib/tivoro/TivoroAdmin");
        QCOMPARE(text, built);
    }

    // The unit under this user's own manager: the start waits for the
    // server; a restart and a stop each leave the process tree they should.
    void startRestartStopThroughSystemctl()
    {
        const QString runtime = QStringLiteral("/run/user/%1").arg(::getuid());
        if (!QFileInfo::exists(runtime + "/systemd/private"))
            QSKIP(qPrintable("this user has no systemd user manager (no " + runtime +
                             "/systemd/private; PID 1 is not systemd or no session started one)"));
        QProcessEnvironment manager = QProcessEnvironment::systemEnvironment();
        manager.insert("XDG_RUNTIME_DIR", runtime);
        manager.remove("DBUS_SESSION_BUS_ADDRESS");
        const auto systemctl = [&manager](const QStringList& arguments) {
            return run("systemctl", QStringList{"--user"} + arguments, manager);
        };
        if (systemctl({"is-system-running"}).output.trimmed().isEmpty())
            QSKIP("systemctl --user does not reach this user's manager");

        // A copy of the installation in a home of its own, as HeadlessAdmin
        // makes it, started by a unit of a name of its own.
        HeadlessAdmin admin({}, {}, true, false);
        const QString name = "tivoro-test-" + QString::number(QCoreApplication::applicationPid()) + ".service";
        QByteArray unit = readFile(TIVORO_BUILD_UNIT);
        unit.replace(TIVORO_BINARY_DIR "/bin/TivoroAdmin", QFile::encodeName(admin.app) + "/TivoroAdmin");
        QByteArray environment;
        for (const char* key : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            environment += "Environment=" + QByteArray(key) + '=' + admin.environment.value(key).toUtf8() + '\n';
        unit.replace("[Service]\n", "[Service]\n" + environment);
        const QString file = runtime + "/systemd/user/" + name;
        writeFile(file, unit);
        const auto removeUnit = qScopeGuard([&] {
            systemctl({"stop", name});
            QFile::remove(file);
            systemctl({"daemon-reload"});
        });
        QVERIFY(systemctl({"daemon-reload"}).exitCode == 0);

        const auto property = [&](const QString& key) {
            return QString::fromUtf8(systemctl({"show", "-p", key, "--value", name}).output).trimmed();
        };
        // The supervisor's one child: the server's interpreter.
        const auto server = [&](qint64 main) -> qint64 {
            const QList<qint64> children = childrenOf(main);
            if (children.size() != 1)
                return -1;
            return readFile(QStringLiteral("/proc/%1/cmdline").arg(children[0])).contains("python") ? children[0] : -1;
        };

        const Run start = systemctl({"start", name});
        QVERIFY2(start.exitCode == 0, start.output.constData());
        // Type=notify: start returns once READY=1 came, when the server answers.
        QCOMPARE(property("ActiveState"), QString("active"));
        QVERIFY(StrayServers::portBusy(admin.port));
        QVERIFY2(property("StatusText").startsWith("Server avviato"), qPrintable(property("StatusText")));
        const qint64 firstMain = property("MainPID").toLongLong();
        const qint64 firstServer = server(firstMain);
        QVERIFY2(firstServer > 0, qPrintable(QString::number(firstMain)));

        const Run restart = systemctl({"restart", name});
        QVERIFY2(restart.exitCode == 0, restart.output.constData());
        const qint64 secondMain = property("MainPID").toLongLong();
        QVERIFY(secondMain != firstMain);
        QVERIFY(::kill(pid_t(firstMain), 0) != 0);
        QVERIFY(::kill(pid_t(firstServer), 0) != 0);
        const qint64 secondServer = server(secondMain);
        QVERIFY(secondServer > 0 && secondServer != firstServer);

        const Run stop = systemctl({"stop", name});
        QVERIFY2(stop.exitCode == 0, stop.output.constData());
        QCOMPARE(property("ActiveState"), QString("inactive"));
        // The clean stop: the supervisor ended with 0 and took its server.
        QCOMPARE(property("ExecMainStatus"), QString("0"));
        QCOMPARE(property("Result"), QString("success"));
        QVERIFY(::kill(pid_t(secondMain), 0) != 0);
        QVERIFY(::kill(pid_t(secondServer), 0) != 0);
        QVERIFY(!StrayServers::portBusy(admin.port));
    }
};

QTEST_GUILESS_MAIN(ServiceUnitTest)
#include "ServiceUnitTest.moc"
