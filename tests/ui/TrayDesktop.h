#pragma once

// A desktop of the test's own, as a user's session has it: an X display
// (Xvfb) with a small window manager, a session bus with a tray watcher
// on it, and the real TivoroAdmin started in it from a copy of the build's
// installation, with a temporary home and its settings in a test folder.

#include "DBusMenu.h"
#include "FakeStatusNotifierWatcher.h"
#include "PrivateBus.h"
#include "SupervisorFixture.h"

#include <QDBusReply>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>

#include <csignal>

#include <unistd.h>

// A property of a D-Bus object, read with the event loop running (the
// object's owner may be calling into this thread meanwhile).
inline QVariant busProperty(QDBusConnection bus, const QString& service, const QString& path,
                            const QString& interface, const QString& name)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                             QStringLiteral("Get"))
                              << interface << name;
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// Xvfb with openbox on it. Xvfb chooses a free display number itself and
// writes it once it accepts clients (-displayfd 1: on its standard output),
// so no number is guessed and a slow start on a busy machine is waited for.
struct VirtualDisplay {
    VirtualDisplay()
    {
        xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        // The bound is for a server that neither comes up nor exits.
        const bool answered =
            QTest::qWaitFor([this] { return xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning; }, 240000);
        const QByteArray number = answered && xvfb.canReadLine() ? xvfb.readLine().trimmed() : QByteArray();
        bool ok = false;
        number.toInt(&ok);
        if (!ok || xvfb.state() != QProcess::Running) {
            qWarning("Xvfb did not start");
            xvfb.kill();
            xvfb.waitForFinished();
            return;
        }
        name = u':' + QString::fromLatin1(number);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        wm.setProcessEnvironment(env);
        wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        wm.waitForStarted();
    }
    ~VirtualDisplay()
    {
        for (QProcess* p : {&wm, &xvfb}) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
        }
    }

    // Runs an X tool (xdotool, wmctrl, import) on this display.
    QString tool(const QString& program, const QStringList& arguments) const
    {
        return run(program, arguments).output;
    }

    // The visible windows with exactly this title. xdotool walks the whole
    // window tree of the display, and a window that goes away during the
    // walk (the web engine makes and drops windows of its own inside the
    // panel when its view comes) ends the walk with an X error and no
    // answer at all, which says nothing about the title: it is asked again.
    QStringList windows(const QString& title) const
    {
        return search({QStringLiteral("--name"), u'^' + QRegularExpression::escape(title) + u'$'});
    }
    // The visible windows that xdotool's search finds by these criteria.
    QStringList search(const QStringList& criteria) const
    {
        const QStringList arguments = QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + criteria;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const Run found = run(QStringLiteral("xdotool"), arguments);
            // Nothing found is exit status 1 without a word.
            const bool answered = found.finished && (found.status == 0 || (found.status == 1 && found.errors.isEmpty()));
            if (answered)
                return found.output.isEmpty() ? QStringList{} : found.output.split(u'\n');
            if (clock.elapsed() > 20000) {
                qWarning("xdotool gives no answer: %s", qPrintable(found.errors));
                return {};
            }
        }
    }
    // The program's windows carry its name as their title; the panel is
    // told from the program's own questions by its program (the instance
    // part of WM_CLASS).
    QStringList programWindows(const QString& program) const
    {
        QStringList found;
        for (const QString& id : search({QStringLiteral("--classname"), u'^' + program + u'$'}))
            if (tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}) == QLatin1String("Tivoro Admin"))
                found << id;
        return found;
    }
    QStringList panels() const { return programWindows(QStringLiteral("TivoroPannello")); }
    QStringList questions() const { return programWindows(QStringLiteral("TivoroAdmin")); }
    bool hasPanel() const { return !panels().isEmpty(); }
    bool hasQuestion() const { return !questions().isEmpty(); }
    // Closes the windows as their close button does.
    void close(const QStringList& windows) const
    {
        for (const QString& id : windows)
            tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id});
    }
    // Whether a window with exactly this title is shown.
    bool hasWindow(const QString& title) const { return !windows(title).isEmpty(); }
    int windowCount(const QString& title) const { return int(windows(title).size()); }

    struct Run {
        bool finished = false;
        int status = -1;
        QString output;
        QString errors;
    };
    Run run(const QString& program, const QStringList& arguments) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        Run result;
        result.finished = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit;
        result.status = p.exitCode();
        result.output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        result.errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
        return result;
    }

    QProcess xvfb;
    QProcess wm;
    QString name;
};

// One installation of TivoroAdmin and the runs of it.
struct TrayInstallation {
    // testFolder: the whole installation in one folder ("supporto"), as
    // tests mostly want; without it the normal layout under the home.
    explicit TrayInstallation(const QByteArray& extraSettings = "primoAvvioFatto=true\n", bool testFolder = true)
    {
        port = freePort();
        home = tmp.path() + "/home";
        support = testFolder ? tmp.path() + "/supporto" : home + "/.local/share/Tivoro";
        app = tmp.path() + "/Tivoro";
        config = tmp.path() + "/config";
        writeFile(config + "/Tivoro/TivoroAdmin.conf",
                  "[General]\n" + (testFolder ? "supporto=" + support.toUtf8() + "\n" : QByteArray()) +
                      "porta=" + QByteArray::number(port) + "\n" + extraSettings);
        QDir().mkpath(home);
        QDir().mkpath(app + "/resources/python/bin");
        QDir().mkpath(app + "/resources/server");
        QFile::copy(TIVORO_BINARY_DIR "/bin/TivoroAdmin", app + "/TivoroAdmin");
        // The panel's own program, where the build has one beside it.
        if (QFileInfo::exists(TIVORO_BINARY_DIR "/bin/TivoroPannello"))
            QFile::copy(TIVORO_BINARY_DIR "/bin/TivoroPannello", app + "/TivoroPannello");
        QFile::link(TIVORO_PYTHON, app + "/resources/python/bin/python3");
        const QDir shipped(TIVORO_RESOURCES_DIR "/server");
        for (const QString& name : shipped.entryList(QDir::Files))
            QFile::copy(shipped.filePath(name), app + "/resources/server/" + name);
    }

    QProcessEnvironment environment(const QString& display, const QString& bus) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", config);
        // The other XDG places take their defaults in the test's home.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.remove(name);
        env.insert("XDG_RUNTIME_DIR", tmp.path() + "/run");
        QDir().mkpath(tmp.path() + "/run");
        QFile::setPermissions(tmp.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus);
        env.remove("WAYLAND_DISPLAY");
        if (display.isEmpty())
            env.remove("DISPLAY");
        else
            env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", display.isEmpty() ? "offscreen" : "xcb");
        // The panel program's web engine cannot start its sandbox as root;
        // tests switch it off then, and only then.
        if (::geteuid() == 0)
            env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        return env;
    }

    // A setting as the program stored it.
    QVariant setting(const QString& key) const
    {
        QSettings s(config + "/Tivoro/TivoroAdmin.conf", QSettings::IniFormat);
        return s.value(key);
    }

    // The demo server's process (the one of this installation), if any.
    qint64 serverPid() const
    {
        QProcess p;
        p.start("pgrep", {"-f", "-x", QRegularExpression::escape(app + "/resources/python/bin/python3") + " -s .*"});
        p.waitForFinished();
        return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n').value(0).toLongLong();
    }

    // How many of this installation's panel programs run (the panel's web
    // engine lives in them).
    int panelPrograms() const
    {
        QProcess p;
        p.start("pgrep", {"-f", QRegularExpression::escape(app + "/TivoroPannello")});
        p.waitForFinished();
        return int(QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).size());
    }

    QTemporaryDir tmp;
    quint16 port = 0;
    QString home, support, app, config;
};

// A run of TivoroAdmin, with its output kept.
struct AdminRun {
    AdminRun(const TrayInstallation& inst, const QProcessEnvironment& env, const QStringList& arguments = {})
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(inst.app + "/TivoroAdmin", arguments);
        process.waitForStarted();
    }
    ~AdminRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool waitForExit(int timeout = 30000)
    {
        const bool ended = QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, timeout);
        output += QString::fromUtf8(process.readAll());
        return ended;
    }
    QString text()
    {
        output += QString::fromUtf8(process.readAll());
        return output;
    }
    void signal(int sig) { ::kill(pid_t(process.processId()), sig); }

    QProcess process;
    QString output;
};

// The whole desktop with one installation on it.
struct TrayDesktop {
    // withTray: a tray watcher on the bus, as under a desktop with a tray.
    explicit TrayDesktop(const QByteArray& extraSettings = "primoAvvioFatto=true\n", bool withTray = true,
                         bool testFolder = true)
        : inst(extraSettings, testFolder)
    {
        testBus = bus.connect();
        watcherOk = !withTray || watcher.registerOn(bus.connect());
    }
    ~TrayDesktop()
    {
        runs.clear();
        // Whatever server a failed test left behind is the test's to end.
        if (const qint64 pid = inst.serverPid(); pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    }

    bool ready() const { return !display.name.isEmpty() && !bus.address.isEmpty() && watcherOk; }

    AdminRun& launch(const QStringList& arguments = {})
    {
        runs.push_back(std::make_unique<AdminRun>(inst, inst.environment(display.name, bus.address), arguments));
        return *runs.back();
    }

    // The menu of the item that registered last, once it has registered.
    std::optional<DBusMenu> menu(int timeout = 30000)
    {
        if (!QTest::qWaitFor([this] { return !watcher.items().isEmpty(); }, timeout))
            return std::nullopt;
        const QStringList item = watcher.items().constLast().split(u' ');
        itemService = item.value(0);
        itemPath = item.value(1);
        const QVariant path = itemProperty("Menu");
        if (!path.isValid())
            return std::nullopt;
        return DBusMenu(testBus, itemService, qdbus_cast<QDBusObjectPath>(path).path());
    }
    // A property of the registered item. The event loop runs meanwhile:
    // the program may be calling the watcher, which lives in this thread.
    QVariant itemProperty(const char* name)
    {
        return busProperty(testBus, itemService, itemPath, QStringLiteral("org.kde.StatusNotifierItem"),
                           QString::fromLatin1(name));
    }
    // The item's tooltip: its title and its text.
    QStringList toolTip()
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            itemService, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
            << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
        const QDBusMessage reply = testBus.call(call, QDBus::BlockWithGui, 5000);
        if (reply.arguments().isEmpty())
            return {};
        const QDBusArgument arg =
            reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
        QString iconName, title, text;
        arg.beginStructure();
        arg >> iconName;
        arg.beginArray();
        while (!arg.atEnd()) {
            int w = 0, h = 0;
            QByteArray pixels;
            arg.beginStructure();
            arg >> w >> h >> pixels;
            arg.endStructure();
        }
        arg.endArray();
        arg >> title >> text;
        arg.endStructure();
        return {title, text};
    }

    VirtualDisplay display;
    PrivateBus bus;
    QDBusConnection testBus{QString()};
    FakeStatusNotifierWatcher watcher;
    bool watcherOk = false;
    TrayInstallation inst;
    std::vector<std::unique_ptr<AdminRun>> runs;
    QString itemService;
    QString itemPath;
};
