#include "platform/linux/LinuxPlatform.h"

#include "platform/linux/FreedesktopFileViewer.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/LinuxPlatformPaths.h"
#include "platform/linux/NoAlerts.h"
#include "platform/linux/NoLaunchAgents.h"
#include "platform/linux/PgrepProcessSearch.h"
#include "platform/linux/QSettingsUserDefaults.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "status/MacServer.h"
#include "status/PanelClient.h"
#include "supervision/EmbeddedServer.h"
#include "supervision/FileSteps.h"
#include "supervision/LocalPort.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFileInfo>

PlatformServices LinuxPlatform::services()
{
    static QSettingsUserDefaults defaults;
    static LinuxPlatformPaths paths;
    static PgrepProcessSearch processes;
    // The autostart entry names the installed command, not the folder behind it.
    static XdgAutostartLoginItem loginItem(LinuxPlatformPaths::commandFor(QCoreApplication::applicationFilePath()));
    static NoLaunchAgents launchAgents;
    // Both live as long as the process, past the application object: they
    // are never destroyed, so no reply can arrive into a dead one.
    static auto* notifications = new FreedesktopNotifications(QDBusConnection::sessionBus());
    static auto* fileViewer = new FreedesktopFileViewer(QDBusConnection::sessionBus());
    static NoAlerts alerts;
    return {&defaults, &paths, &processes, &loginItem, &launchAgents, notifications, fileViewer, &alerts};
}

// The shared instances are defined here, where the real platform is known;
// the core only declares them.

qint64 LocalPort::value()
{
    static const qint64 port = fromDefaults(*LinuxPlatform::services().defaults);
    return port;
}

ServerFolders EmbeddedServer::realFolders()
{
    static const ServerFolders folders = [] {
        const PlatformServices s = LinuxPlatform::services();
        std::optional<QString> test = s.defaults->string(QStringLiteral("supporto"));
        // An empty setting names no folder; taken literally it would put
        // the installation into whatever the working folder is.
        if (test && test->isEmpty())
            test.reset();
        return ServerFolders::resolve(test, s.paths->homeFolder(), s.paths->resourcesFolder());
    }();
    return folders;
}

EmbeddedServer& EmbeddedServer::shared()
{
    static EmbeddedServer* instance = [] {
        const ServerFolders folders = realFolders();
        // A Mac always has the user's log folder; here it is made, so that
        // the notes written before the first launch are not lost.
        if (!folders.testMode())
            FileSteps::makeFolders(QFileInfo(folders.logURL).absolutePath());
        return new EmbeddedServer(folders, LinuxPlatform::services(), LocalPort::value());
    }();
    return *instance;
}

const PanelClient& PanelClient::local()
{
    static const PanelClient client = forPort(LocalPort::value());
    return client;
}

MacServer& MacServer::shared()
{
    static MacServer* instance = [] {
        EmbeddedServer& server = EmbeddedServer::shared();
        return new MacServer(server, PanelClient::local(), LinuxPlatform::services(), server.timings());
    }();
    return *instance;
}
