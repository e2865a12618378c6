#pragma once

// TivoroAdmin --headless as a person runs it, in a temporary home with its
// settings pointing into a test folder. It runs from a copy of the build's
// installation (the executable, the interpreter link, the shipped server):
// at launch the program stops every server of its own installation, so two
// tests running the build's own at once would stop each other's.

#include "SupervisorFixture.h"

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>

struct HeadlessAdmin {
    // busAddress: the session bus the program talks to; none when empty.
    // testFolder: the settings keep the whole installation in one folder
    // ("supporto"); without it the program uses the desktop's places in the
    // temporary home. startNow false: the test prepares the folders first,
    // then calls start().
    explicit HeadlessAdmin(const QByteArray& extraSettings = {}, const QString& busAddress = {},
                           bool testFolder = true, bool startNow = true)
    {
        port = freePort();
        home = tmp.path() + "/home";
        support = testFolder ? tmp.path() + "/supporto" : home + "/.local/share/Tivoro";
        app = tmp.path() + "/Tivoro";
        const QString config = tmp.path() + "/config";
        settings = "[General]\n" + (testFolder ? "supporto=" + support.toUtf8() + "\n" : QByteArray()) + extraSettings;
        usePort(port);
        QDir().mkpath(home);
        QDir().mkpath(app + "/resources/python/bin");
        QDir().mkpath(app + "/resources/server");
        QFile::copy(TIVORO_BINARY_DIR "/bin/TivoroAdmin", app + "/TivoroAdmin");
        QFile::link(TIVORO_PYTHON, app + "/resources/python/bin/python3");
        const QDir shipped(TIVORO_RESOURCES_DIR "/server");
        for (const QString& name : shipped.entryList(QDir::Files))
            QFile::copy(shipped.filePath(name), app + "/resources/server/" + name);

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_CONFIG_HOME", config);
        // The other XDG places take their defaults in the temporary home;
        // the runtime folder is one of the test's own.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.remove(name);
        runtime = tmp.path() + "/run";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert("XDG_RUNTIME_DIR", runtime);
        QDir().mkpath(tmp.path() + "/tmp");
        environment.insert("TMPDIR", tmp.path() + "/tmp");
        if (busAddress.isEmpty())
            environment.remove("DBUS_SESSION_BUS_ADDRESS");
        else
            environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        process.setProcessEnvironment(environment);
        if (startNow)
            start();
    }
    // With the environment as it is now.
    void start()
    {
        process.setProcessEnvironment(environment);
        process.start(app + "/TivoroAdmin", {"--headless"});
    }
    // The setting "porta", before start().
    void usePort(quint16 chosen)
    {
        port = chosen;
        writeFile(tmp.path() + "/config/Tivoro/TivoroAdmin.conf",
                  settings + "porta=" + QByteArray::number(port) + "\n");
    }
    ~HeadlessAdmin()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        // Whatever server it left is the test's to end.
        if (serverPid > 0)
            ::kill(pid_t(serverPid), SIGKILL);
    }

    // Reads standard output until a line contains the text; the event loop
    // runs meanwhile (a fake service on a private bus keeps answering).
    QString waitFor(const QString& text, int timeout = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                seen << line;
                if (line.contains(text))
                    return line;
            }
            QTest::qWait(50);
            if (process.state() == QProcess::NotRunning && !process.canReadLine())
                break;
        }
        return {};
    }
    // The server's process id from a launch line; remembered for clean-up.
    qint64 launchedPid(const QString& line)
    {
        static const QRegularExpression pid(QStringLiteral("processo (\\d+)"));
        serverPid = pid.match(line).captured(1).toLongLong();
        return serverPid;
    }
    QString output() const { return seen.join('\n'); }

    QTemporaryDir tmp;
    QByteArray settings;
    QProcessEnvironment environment;
    QProcess process;
    quint16 port = 0;
    QString home;
    QString runtime;
    QString support;
    QString app;
    qint64 serverPid = 0;
    QStringList seen;
};
