#pragma once

// A temporary installation for supervisor tests: a home folder, a resources
// folder with the interpreter link and the fixture server, and the fakes of
// the platform services that the supervisor is built from.

#include "platform/fake/FakeLaunchAgents.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakePlatformPaths.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/linux/PgrepProcessSearch.h"
#include "supervision/EmbeddedServer.h"
#include "supervision/StrayServers.h"

#include "TimerRounding.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Whether the process exists and has not ended: a zombie (ended, not reaped,
// as an orphan stays where the first process reaps nobody) has.
inline bool processLiving(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0 || end + 2 >= stat.size())
        return false;
    const char state = stat.at(end + 2);
    return state != 'Z' && state != 'X';
}

// A TCP port that nothing listens on right now.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A program that listens on 127.0.0.1 and never accepts, its backlog
// filled: a further connection there is neither accepted nor refused, the
// kernel drops its handshake and retries it for about two minutes.
struct FullListener {
    FullListener()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 0) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        // A backlog of 0 holds one finished handshake; the rest wait.
        for (int i = 0; i < 3; ++i)
            waiting << connectWithoutWaiting();
        pollfd first{waiting.value(0, -1), POLLOUT, 0};
        ::poll(&first, 1, 10000);
    }
    ~FullListener()
    {
        for (int fd : waiting)
            if (fd >= 0)
                ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }

    // True when one more connection is still not accepted after a while,
    // which is what makes this listener what it is.
    bool full()
    {
        const int fd = connectWithoutWaiting();
        waiting << fd;
        pollfd probe{fd, POLLOUT, 0};
        return port != 0 && fd >= 0 && ::poll(&probe, 1, 500) == 0;
    }

    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    int connectWithoutWaiting() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_in address = loopback(port);
        if (fd >= 0)
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return fd;
    }

    int listener = -1;
    quint16 port = 0;
    QList<int> waiting;
};

// Delays a hundred times shorter than the real ones, or so.
inline Timings fastTimings()
{
    using ms = std::chrono::milliseconds;
    Timings t;
    t.restartAfterCleanExit = ms(100);
    t.restartAfterFailure = ms(300);
    // Generous where a test means "quick": a child on a busy machine may
    // take seconds to start and end.
    t.quickExitLimit = ms(5000);
    t.killAfter = ms(600);
    t.portWaitInterval = ms(20);
    t.strayWaitInterval = ms(50);
    // The wait ends when the child does; its bound stays the real 10 s, so
    // that a slow end is waited for rather than missed.
    t.stopWaitInterval = ms(25);
    t.stopWaitTries = 400;
    return t;
}

struct Installation {
    // installName lets a test put the installation into a folder whose
    // name has regular-expression characters in it.
    explicit Installation(const QString& installName = QStringLiteral("Tivoro"))
    {
        root = tmp.path();
        home = root + QStringLiteral("/home");
        resources = root + u'/' + installName + QStringLiteral("/resources");
        QDir().mkpath(home);
        QDir().mkpath(resources + QStringLiteral("/python/bin"));
        QDir().mkpath(resources + QStringLiteral("/server"));
        QFile::link(QStringLiteral(TIVORO_PYTHON), interpreter());
        QFile::copy(QStringLiteral(TIVORO_SOURCE_DIR "/tests/supervision/fixtures/server.py"),
                    resources + QStringLiteral("/server/server.py"));
        writeFile(resources + QStringLiteral("/server/versione.txt"), "1.9\n");
        behave("run");
        paths = FakePlatformPaths(home, resources);
    }

    QString interpreter() const { return resources + QStringLiteral("/python/bin/python3"); }
    QString appCode() const { return resources + QStringLiteral("/server"); }

    // What the fixture server in the given code folder does when launched:
    // one line per launch, the last line for every later one.
    void behave(const QByteArray& what, const QString& codeFolder = {}) const
    {
        writeFile((codeFolder.isEmpty() ? appCode() : codeFolder) + QStringLiteral("/comportamento"), what);
    }

    // Test mode in a folder of its own, or the normal layout under home
    // (as paths gives it).
    ServerFolders folders(bool testMode = true) const
    {
        return ServerFolders::resolve(
            testMode ? std::optional<QString>(root + QStringLiteral("/supporto")) : std::nullopt, paths);
    }

    std::unique_ptr<EmbeddedServer> server(qint64 port, bool testMode = true, Timings timings = fastTimings())
    {
        PlatformServices services{&defaults, &paths, &processes, &loginItem, &launchAgents};
        return std::make_unique<EmbeddedServer>(folders(testMode), services, port, timings);
    }

    // The last launch as the fixture server saw it.
    QJsonObject lastLaunch(const ServerFolders& f) const
    {
        return QJsonDocument::fromJson(readFile(f.data + QStringLiteral("/launch.json"))).object();
    }
    int launchCount(const ServerFolders& f) const
    {
        return int(readFile(f.data + QStringLiteral("/launches.txt")).count('\n'));
    }
    // The workers that the fixture server forked ("fork-serve").
    QList<qint64> workerIds(const ServerFolders& f) const
    {
        QList<qint64> ids;
        for (const QByteArray& line : readFile(f.data + QStringLiteral("/worker.txt")).split('\n'))
            if (!line.isEmpty())
                ids << line.toLongLong();
        return ids;
    }
    // Launches that have their signal handling in place and stay up.
    int readyCount(const ServerFolders& f) const
    {
        return int(readFile(f.data + QStringLiteral("/ready.txt")).count('\n'));
    }

    QTemporaryDir tmp;
    QString root, home, resources;
    FakeUserDefaults defaults;
    FakePlatformPaths paths{QString(), QString()};
    PgrepProcessSearch processes;
    FakeLoginItem loginItem;
    FakeLaunchAgents launchAgents;
};
