#include "platform/linux/LinuxPlatform.h"

#include "platform/linux/FreedesktopFileViewer.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/LinuxPlatformPaths.h"
#include "platform/linux/LinuxTexts.h"
#include "platform/linux/LinuxWindowPresence.h"
#include "platform/linux/NoAlerts.h"
#include "platform/linux/NoLaunchAgents.h"
#include "platform/linux/PgrepProcessSearch.h"
#include "platform/linux/QSettingsUserDefaults.h"
#include "platform/linux/XdgAutostartLoginItem.h"

#include <QCoreApplication>
#include <QDBusConnection>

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
    static LinuxWindowPresence presence;
    static const PlatformTexts texts = LinuxTexts::table(paths);
    return {&defaults, &paths, &processes, &loginItem, &launchAgents, notifications, fileViewer, &alerts, &presence, &texts};
}
