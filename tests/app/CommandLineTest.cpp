// TivoroAdmin's command line, the real executable as a person runs it: a
// question about the program, or a mistyped option, answers at once and
// starts nothing. It runs from a copy of the build's installation in a
// home of its own, so a server wrongly started would be a real one, and
// it would write into that home.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

class CommandLineTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString app;
    quint16 port = 0;

    // Every file and folder under the temporary tree, with its size.
    QStringList tree() const
    {
        QStringList entries;
        QDirIterator it(tmp.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            entries << it.filePath() + u' ' + QString::number(it.fileInfo().size());
        }
        entries.sort();
        return entries;
    }

    bool portAnswers() const
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(1000);
    }


private slots:
    void initTestCase()
    {
        QTcpServer free;
        QVERIFY(free.listen(QHostAddress::LocalHost, 0));
        port = free.serverPort();
        free.close();

        app = tmp.filePath("Tivoro");
        QVERIFY(QDir().mkpath(app + "/resources/python/bin"));
        QVERIFY(QDir().mkpath(app + "/resources/server"));
        QVERIFY(QFile::copy(TIVORO_BINARY_DIR "/bin/TivoroAdmin", app + "/TivoroAdmin"));
        QVERIFY(QFile::link(TIVORO_PYTHON, app + "/resources/python/bin/python3"));
        const QDir shipped(TIVORO_RESOURCES_DIR "/server");
        for (const QString& name : shipped.entryList(QDir::Files))
            QVERIFY(QFile::copy(shipped.filePath(name), app + "/resources/server/" + name));
        for (const char* folder : {"home", "data", "cache", "state", "run"})
            QVERIFY(QDir().mkpath(tmp.filePath(folder)));
        QFile::setPermissions(tmp.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(QDir().mkpath(tmp.filePath("config/Tivoro")));
        QFile conf(tmp.filePath("config/Tivoro/TivoroAdmin.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[General]\nporta=" + QByteArray::number(port) + "\nprimoAvvioFatto=true\n");
    }

    void answersAtOnceAndStartsNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        // What standard output and standard error begin with; "usage" for
        // the usage text, "" for nothing at all.
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString version = QStringLiteral("TivoroAdmin " TIVORO_VERSION "\n");
        const QString unknown = QStringLiteral("TivoroAdmin: argomento non riconosciuto: %1\n\nUso: TivoroAdmin");

        QTest::newRow("--help") << QStringList{"--help"} << 0 << "usage" << "";
        QTest::newRow("--help beside a mode") << QStringList{"--headless", "-sostituisci", "--help"} << 0 << "usage"
                                              << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "";
        QTest::newRow("--version beside Qt's options")
            << QStringList{"-platform", "offscreen", "-session", "1234_5", "-style=fusion", "--reverse", "--version"}
            << 0 << version << "";
        QTest::newRow("unknown option") << QStringList{"--aiuto"} << 2 << "" << unknown.arg("--aiuto");
        QTest::newRow("unknown after a mode") << QStringList{"--headless", "-x"} << 2 << "" << unknown.arg("-x");
        QTest::newRow("unknown before --help") << QStringList{"--bogus", "--help"} << 2 << "" << unknown.arg("--bogus");
        QTest::newRow("not an option") << QStringList{"server.py"} << 2 << "" << unknown.arg("server.py");
        QTest::newRow("Qt option without its value") << QStringList{"--headless", "-platform"} << 2 << ""
                                                     << unknown.arg("-platform");
        QTest::newRow("our option with a value") << QStringList{"--headless=1"} << 2 << ""
                                                 << unknown.arg("--headless=1");
    }

    // Without a display: before these answers existed, each of these runs
    // became the headless supervisor and never ended.
    void answersAtOnceAndStartsNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);

        const QStringList before = tree();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", tmp.filePath("home"));
        env.insert("XDG_CONFIG_HOME", tmp.filePath("config"));
        env.insert("XDG_DATA_HOME", tmp.filePath("data"));
        env.insert("XDG_CACHE_HOME", tmp.filePath("cache"));
        env.insert("XDG_STATE_HOME", tmp.filePath("state"));
        env.insert("XDG_RUNTIME_DIR", tmp.filePath("run"));
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM"})
            env.remove(name);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(app + "/TivoroAdmin", arguments);
        // A bound for a program that keeps running, as the supervisor would.
        const bool ended = p.waitForFinished(20000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(ended, qPrintable(stdOut + stdErr));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);

        const auto check = [](const QString& text, const QString& expected) {
            if (expected == "usage")
                return text.startsWith("Uso: TivoroAdmin") && text.endsWith(u'\n');
            return expected.isEmpty() ? text.isEmpty() : text.startsWith(expected);
        };
        QVERIFY2(check(stdOut, out), qPrintable(stdOut));
        QVERIFY2(check(stdErr, err), qPrintable(stdErr));
        if (status == 2)
            QVERIFY2(stdErr.contains("--headless") && stdErr.endsWith(u'\n'), qPrintable(stdErr));

        // Nothing was written anywhere, and no server listens.
        QCOMPARE(tree(), before);
        QVERIFY(!portAnswers());
    }

    // A server that a wrong answer started is the test's to end.
    void cleanupTestCase()
    {
        QProcess search;
        search.start("pgrep", {"-f", QRegularExpression::escape(app + "/resources/")});
        search.waitForFinished();
        for (const QString& pid : QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            ::kill(pid_t(pid.toLongLong()), SIGKILL);
    }

    // The usage names every option the program takes, and the man page
    // describes the same ones.
    void usageAndManPageNameEveryOption()
    {
        QProcess p;
        p.start(app + "/TivoroAdmin", {"--help"});
        QVERIFY(p.waitForFinished(20000));
        const QString usage = QString::fromUtf8(p.readAllStandardOutput());
        QStringList options;
        static const QRegularExpression optionLine(QStringLiteral("^  (-{1,2}[a-z]+) "),
                                                   QRegularExpression::MultilineOption);
        for (auto it = optionLine.globalMatch(usage); it.hasNext();)
            options << it.next().captured(1);
        QCOMPARE(options, (QStringList{"--headless", "--registro", "-sostituisci", "--help", "--version"}));

        QFile man(TIVORO_SOURCE_DIR "/packaging/TivoroAdmin.1");
        QVERIFY(man.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(man.readAll());
        const qsizetype section = page.indexOf(".SH OPTIONS");
        QVERIFY(section >= 0);
        const QString described = page.mid(section, page.indexOf(".SH ", section + 1) - section);
        for (QString option : options) {
            const QString roff = ".B " + option.replace(u'-', QStringLiteral("\\-")) + u'\n';
            QVERIFY2(described.contains(roff), qPrintable(roff));
        }
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
