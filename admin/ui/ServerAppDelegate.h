#pragma once

#include "platform/PlatformServices.h"
#include "ui/WindowPresencePolicy.h"

#include <QObject>
#include <QStringList>

#include <functional>

class EmbeddedServer;
class ServerStatus;

// Decides what happens at launch (the older installation, the server's
// start, the first-launch question), answers a reopen by opening the
// panel, never lets the closing of the last window end the application,
// and on quit stops the server before the application ends. The
// application's events arrive here under the names a Mac application
// delegate gives them.
class ServerAppDelegate : public QObject {
    Q_OBJECT

public:
    // Every window of the application, in order, for the presence decision.
    using WindowList = std::function<QList<WindowPresencePolicy::Window>()>;
    enum class TerminateReply { terminateNow, terminateLater };

    // services needs defaults, alerts, presence and texts.
    ServerAppDelegate(EmbeddedServer& server, ServerStatus& model, PlatformServices services, QStringList arguments,
                      WindowList windows, QObject* parent = nullptr);

    // The launch sequence. False when the user chose to quit at the
    // older-installation question: then nothing was started and the
    // caller ends the application.
    bool applicationDidFinishLaunching();
    // Always true; opens the panel window when no window is visible.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // terminateNow when no server child runs. Otherwise the server is
    // stopped first and reply() is called once that is done, or once the
    // wait has run out; the event loop keeps running meanwhile.
    TerminateReply applicationShouldTerminate(std::function<void()> reply);
    // A window of the application is about to close.
    void windowWillClose(const void* window);

private:
    EmbeddedServer& server;
    ServerStatus& model;
    PlatformServices services;
    QStringList arguments;
    WindowList windows;
};
