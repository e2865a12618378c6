#pragma once

// A Wayland desktop of the test's own, without any X server: sway on its
// headless backend (no GPU, no input devices, no Xwayland), waybar's tray
// on it when the test wants a tray, and a session bus they share with the
// program under test.
//
// sway refuses to run as root. When the tests run as root, sway and
// waybar run as the unprivileged user "nobody", in folders of their own;
// the program under test stays root and reaches them through the
// compositor's socket and the bus, which lets every user in.

#include "PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class WaylandDesktop {
public:
    explicit WaylandDesktop(bool withTray) : bus(true)
    {
        uid_t uid = ::getuid();
        gid_t gid = ::getgid();
        if (uid == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody)
                return;
            uid = nobody->pw_uid;
            gid = nobody->pw_gid;
            asOther = QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                                  QStringLiteral("--clear-groups")};
        }
        const QString root = folder.path();
        for (const char* sub : {"run", "home", "config"})
            QDir().mkpath(root + u'/' + QLatin1String(sub));
        write(root + "/config/sway", "xwayland disable\n"
                                     "output HEADLESS-1 resolution 1280x800 bg #3c3c46 solid_color\n"
                                     "font pango:DejaVu Sans 10\n");
        write(root + "/config/waybar.json",
              "{\"position\": \"top\", \"height\": 30, \"modules-right\": [\"tray\"],"
              " \"tray\": {\"icon-size\": 20, \"spacing\": 8}}\n");
        write(root + "/config/waybar.css", "* { font-family: \"DejaVu Sans\"; font-size: 12px; }\n"
                                           "window#waybar { background: #dcdcdc; color: #202020; }\n");
        ::chmod(QFile::encodeName(root + "/run").constData(), 0700);
        for (const QString& path : {root, root + "/run", root + "/home", root + "/config", root + "/config/sway",
                                    root + "/config/waybar.json", root + "/config/waybar.css"})
            if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
                return;

        if (bus.address.isEmpty())
            return;
        start(sway, QStringLiteral("sway"), {QStringLiteral("-c"), root + "/config/sway"});
        // The compositor's socket, once it listens.
        const auto socket = [root] {
            const QStringList names = QDir(root + "/run").entryList({QStringLiteral("wayland-*")}, QDir::Files | QDir::System);
            for (const QString& name : names)
                if (!name.endsWith(QLatin1String(".lock")))
                    return root + "/run/" + name;
            return QString();
        };
        if (!QTest::qWaitFor([&] { return !socket().isEmpty() || sway.state() == QProcess::NotRunning; }, 60000) ||
            socket().isEmpty())
            return;
        display = socket();
        if (!QTest::qWaitFor([&] { return !ipcSocket().isEmpty(); }, 30000))
            return;

        testBus = bus.connect();
        if (withTray) {
            start(waybar, QStringLiteral("waybar"),
                  {QStringLiteral("-c"), root + "/config/waybar.json", QStringLiteral("-s"), root + "/config/waybar.css"});
            // waybar's tray is the watcher items register with.
            if (!QTest::qWaitFor(
                    [&] {
                        return testBus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))
                            .value();
                    },
                    60000))
                return;
        }
        up = true;
    }

    ~WaylandDesktop()
    {
        for (QProcess* p : {&waybar, &sway}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished();
            }
        }
    }

    bool ready() const { return up; }

    // What a program of the session finds in its environment; the socket
    // is given by its whole path, which works from any runtime folder.
    void enter(QProcessEnvironment& env) const
    {
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), display);
        // Qt tries Wayland first wherever WAYLAND_DISPLAY is set, whatever
        // the session type says (sway started from a console has "tty").
        env.remove(QStringLiteral("XDG_SESSION_TYPE"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    }

    // The whole screen, as grim takes it.
    QImage screenshot() const
    {
        const QString file = folder.path() + QStringLiteral("/shot.png");
        QFile::remove(file);
        tool(QStringLiteral("grim"), {file});
        return QImage(file);
    }

    // Runs a Wayland tool (grim, wtype) on this desktop; its output.
    QString tool(const QString& program, const QStringList& arguments) const
    {
        QProcess p;
        startTool(p, program, arguments);
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The same, running on: a virtual keyboard of wtype's exists only while
    // wtype runs, and a menu opened with it closes when it goes.
    void startTool(QProcess& p, const QString& program, const QStringList& arguments) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        enter(env);
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        p.waitForStarted();
    }

    // sway's own commands ("[title=...] kill") and questions ("-t get_tree").
    QString swaymsg(const QStringList& arguments) const
    {
        return tool(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-s"), ipcSocket()} + arguments);
    }

    // The titles of the windows sway shows, floating ones included.
    QStringList windowTitles() const
    {
        QStringList titles;
        const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
            if (node.contains(QStringLiteral("pid")) && node.value(QStringLiteral("pid")).toInt() > 0)
                titles << node.value(QStringLiteral("name")).toString();
            for (const char* key : {"nodes", "floating_nodes"})
                for (const QJsonValue& child : node.value(QLatin1String(key)).toArray())
                    walk(child.toObject());
        };
        walk(QJsonDocument::fromJson(swaymsg({QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")})
                                         .toUtf8())
                 .object());
        return titles;
    }

    PrivateBus bus;
    QDBusConnection testBus{QString()};
    QString display;

private:
    static void write(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
    }

    QString ipcSocket() const
    {
        const QStringList names = QDir(folder.path() + "/run").entryList({QStringLiteral("sway-ipc.*")}, QDir::Files | QDir::System);
        return names.isEmpty() ? QString() : folder.path() + "/run/" + names.constFirst();
    }

    // The session's own programs, as the compositor's user.
    void start(QProcess& p, const QString& program, const QStringList& arguments)
    {
        const QString root = folder.path();
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
        env.insert(QStringLiteral("HOME"), root + "/home");
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + "/run");
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + "/config");
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root + "/home/.cache");
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        if (!display.isEmpty())
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), display);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(root + u'/' + program + QStringLiteral(".log"));
        if (asOther.isEmpty())
            p.start(program, arguments);
        else
            p.start(QStringLiteral("setpriv"), asOther + QStringList{program} + arguments);
        p.waitForStarted();
    }

    QTemporaryDir folder;
    QStringList asOther;
    QProcess sway;
    QProcess waybar;
    bool up = false;
};
