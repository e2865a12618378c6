// TivoroAdmin --registro as a person on a machine without a desktop runs it.

#include "log/ServerLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Each test puts something, or nothing, at logPath(), starts the real program with run() and
// checks its exit status and both output streams. The program finds the log through the settings
// file written once by initTestCase(), which names support() as the folder; run() points the
// program to that file with XDG_CONFIG_HOME.
class RegistroTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Only named here, not created: the tests that need the folder make it themselves, and
    // missingLogPrintsNothing() does without.
    QString support() const { return tmp.filePath(QStringLiteral("supporto")); }

    QString logPath() const { return support() + QStringLiteral("/Tivoro.log"); }

    // asNobody: as another user (the test runs as root), who may not read
    // root's files.
    QProcess* run(bool asNobody = false)
    {
        // Owned by the test object, so the process object outlives the test function and callers
        // need not delete it.
        auto* p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), tmp.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.filePath(QStringLiteral("config")));
        // Without these three variables the program finds neither a display nor the session bus,
        // as in a plain terminal on a server.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        p->setProcessEnvironment(env);
        const QString program = QStringLiteral(TIVORO_BINARY_DIR "/bin/TivoroAdmin");
        // setpriv changes user and group and drops the extra groups, then runs the program in its
        // own place, so the exit status and output are those of TivoroAdmin. Changing user takes
        // root, so callers pass true only when the test runs as root.
        if (asNobody)
            p->start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                 QStringLiteral("--clear-groups"), program, QStringLiteral("--registro")});
        else
            p->start(program, {QStringLiteral("--registro")});
        return p;
    }

private slots:
    void initTestCase()
    {
        QDir().mkpath(tmp.filePath(QStringLiteral("config/Tivoro")));
        QFile conf(tmp.filePath(QStringLiteral("config/Tivoro/TivoroAdmin.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // The key "supporto" gives the folder that holds Tivoro.log. It has to match support(), or
        // the program would look at another log than the tests write.
        conf.write("[General]\nsupporto=" + support().toUtf8() + "\n");
        conf.close();
        // Another user may find the settings and the log's folder, not
        // the log itself.
        for (const QString& folder : {tmp.path(), tmp.filePath(QStringLiteral("config")),
                                      tmp.filePath(QStringLiteral("config/Tivoro"))})
            QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ExeOther | QFileDevice::ReadOther);
        QFile::setPermissions(conf.fileName(), QFile::permissions(conf.fileName()) | QFileDevice::ReadOther);
    }

    // Runs after every test and every data row. A pipe or link left behind would make the next
    // mkfifo() or symlink() fail because the name exists. For a link, only the link is removed,
    // not its target.
    void cleanup() { QFile::remove(logPath()); }

    void missingLogPrintsNothing()
    {
        QProcess* p = run();
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        QCOMPARE(p->readAllStandardOutput(), QByteArray());
    }

    // The same tail as the log window (400,000 bytes, keys masked), one
    // line each, and the program ends with 0.
    void printsTheMaskedTail()
    {
        QDir().mkpath(support());
        const QString log = logPath();
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Goes on until the file passes 600,000 bytes, so a tail of 400,000 has to leave out the
        // beginning. Each line has a masked k, chiave and percent-encoded k; "t=visibile" follows
        // a space, not a delimiter, and must stay.
        for (int i = 0; f.size() < 600000; ++i)
            f.write("riga " + QByteArray::number(i) + " GET /?k=SEGRETO" + QByteArray::number(i) +
                    "&lingua=it \xC3\xA8 #chiave=ALTRO &%6b=CODIFICATO t=visibile\n");
        f.close();

        QProcess* p = run();
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitCode(), 0);
        const QByteArray out = p->readAllStandardOutput();
        QVERIFY(!out.contains("SEGRETO"));
        QVERIFY(!out.contains("ALTRO"));
        QVERIFY(!out.contains("CODIFICATO"));
        QVERIFY(out.contains("t=visibile"));
        const QStringList expected = ServerLog::tail(log, 400000);
        // Guards the comparison below: with an empty tail, a program that printed next to nothing
        // could pass.
        QVERIFY(expected.size() > 1000);
        QCOMPARE(QString::fromUtf8(out), expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

    // A log in the place of which stands something else than a regular
    // file, or that the user may not read: a sentence on standard error,
    // nothing on standard output, status 1, and no wait.
    void unusableLogs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("pipe") << "pipe" << "Il registro %1 non è un file normale: non viene letto.\n";
        QTest::newRow("link to /dev/zero") << "link to /dev/zero" << "Il registro %1 non è un file normale: non viene letto.\n";
        QTest::newRow("not readable by the user") << "unreadable" << "Non hai il permesso di leggere il registro %1.\n";
    }
    void unusableLogs()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QDir().mkpath(support());
        // The folder did not exist when initTestCase() opened the others, so the right to pass
        // through it is given here. Without it another user would fail on the folder instead of on
        // the log.
        QFile::setPermissions(support(), QFile::permissions(support()) | QFileDevice::ExeOther);
        const QByteArray name = QFile::encodeName(logPath());
        if (kind == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        if (kind == QLatin1String("link to /dev/zero"))
            QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
        // Root reads a file whatever its permission bits say, so as root the program runs as
        // another user and the file is left to its owner. Otherwise the same user runs it and the
        // file loses its read bit.
        const bool asNobody = kind == QLatin1String("unreadable") && ::geteuid() == 0;
        if (kind == QLatin1String("unreadable")) {
            QFile f(logPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("GET /?k=SEGRETO 200\n");
            f.close();
            QVERIFY(f.setPermissions(asNobody ? QFileDevice::ReadOwner | QFileDevice::WriteOwner : QFileDevice::WriteOwner));
        }

        QProcess* p = run(asNobody);
        // A program that hangs is killed and waited for before the check, since a failed check
        // returns at once and would leave it running.
        const bool ended = p->waitForFinished(30000);
        if (!ended) {
            p->kill();
            p->waitForFinished();
        }
        QVERIFY2(ended, "--registro waited on the log");
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 1);
        QCOMPARE(p->readAllStandardOutput(), QByteArray());
        // The whole of standard error is compared, so the sentence with the path filled in must be
        // the only thing printed there.
        QCOMPARE(QString::fromUtf8(p->readAllStandardError()), message.arg(logPath()));
    }
};

QTEST_GUILESS_MAIN(RegistroTest)
#include "RegistroTest.moc"
