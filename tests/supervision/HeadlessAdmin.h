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
    // startNow false: the test prepares the folders first, then calls
    // start().
    explicit HeadlessAdmin(const QByteArray& extraSettings = {}, const QString& busAddress = {}, bool startNow = true)
    {
        port = freePort();
        support = tmp.path() + "/supporto";
        app = tmp.path() + "/Tivoro";
        const QString config = tmp.path() + "/config";
        writeFile(config + "/Tivoro/TivoroAdmin.conf", "[General]\nsupporto=" + support.toUtf8() + "\nporta=" +
                                                           QByteArray::number(port) + "\n" + extraSettings);
        QDir().mkpath(app + "/resources/python/bin");
        QDir().mkpath(app + "/resources/server");
        QFile::copy(TIVORO_BINARY_DIR "/bin/TivoroAdmin", app + "/TivoroAdmin");
        QFile::link(TIVORO_PYTHON, app + "/resources/python/bin/python3");
        const QDir shipped(TIVORO_RESOURCES_DIR "/server");
        for (const QString& name : shipped.entryList(QDir::Files))
            QFile::copy(shipped.filePath(name), app + "/resources/server/" + name);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", tmp.path() + "/home");
        env.insert("XDG_CONFIG_HOME", config);
        if (busAddress.isEmpty())
            env.remove("DBUS_SESSION_BUS_ADDRESS");
        else
            env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        process.setProcessEnvironment(env);
        if (startNow)
            start();
    }
    void start() { process.start(app + "/TivoroAdmin", {"--headless"}); }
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
    QProcess process;
    quint16 port = 0;
    QString support;
    QString app;
    qint64 serverPid = 0;
    QStringList seen;
};
