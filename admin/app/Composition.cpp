#include "app/Composition.h"

#include "platform/Alerts.h"
#include "platform/FileViewer.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformTexts.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxPlatform.h"
#include "status/PanelClient.h"
#include "status/ServerStatus.h"
#include "supervision/EmbeddedServer.h"
#include "supervision/FileSteps.h"
#include "supervision/LocalPort.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
// The shared objects keep the alerts they were built with; this one lets
// the interface bring its own without rebuilding them.
class ForwardingAlerts final : public Alerts {
public:
    Alerts* target = nullptr;

protected:
    int show(const QString& message, const QString& informative, const QStringList& buttons, Style style) override
    {
        Alerts* to = target ? target : LinuxPlatform::services().alerts;
        return to->ask(message, informative, buttons, style);
    }
};

ForwardingAlerts& forwarding()
{
    static ForwardingAlerts alerts;
    return alerts;
}
} // namespace

PlatformServices Composition::services()
{
    PlatformServices s = LinuxPlatform::services();
    s.alerts = &forwarding();
    // A folder that nothing could show is said in an alert, whoever asked
    // for it (the log window, the menu, the installer lookup).
    static const bool toldWhenNothingOpens = [s] {
        const PlatformTexts* texts = s.texts;
        s.fileViewer->whenNothingOpens([texts](const QString& folder, const QString& reason) {
            forwarding().ask(texts->noFileManager, texts->noFileManagerInformative.arg(folder, reason),
                             {QCoreApplication::translate("Composition", "OK")});
        });
        return true;
    }();
    Q_UNUSED(toldWhenNothingOpens);
    return s;
}

void Composition::useAlerts(Alerts* alerts)
{
    forwarding().target = alerts;
}

// The shared instances are defined here, where the real platform is known;
// the layers below only declare them.

qint64 LocalPort::value()
{
    static const qint64 port = fromDefaults(*Composition::services().defaults);
    return port;
}

ServerFolders EmbeddedServer::realFolders()
{
    static const ServerFolders folders = [] {
        const PlatformServices s = Composition::services();
        std::optional<QString> test = s.defaults->string(QStringLiteral("supporto"));
        // An empty setting names no folder; taken literally it would put
        // the installation into whatever the working folder is.
        if (test && test->isEmpty())
            test.reset();
        return ServerFolders::resolve(test, *s.paths);
    }();
    return folders;
}

EmbeddedServer& EmbeddedServer::shared()
{
    static EmbeddedServer* instance = [] {
        const ServerFolders folders = realFolders();
        auto* server = new EmbeddedServer(folders, Composition::services(), LocalPort::value());
        // What an earlier build left elsewhere comes over before anything
        // is written into the new places.
        server->moveFromEarlierPlaces();
        // A Mac always has the user's log folder; here it is made, so that
        // the notes written before the first launch are not lost.
        if (!folders.testMode())
            FileSteps::makeFolders(QFileInfo(folders.logFile).absolutePath());
        // Also when the server stays paused.
        server->keepPrivate();
        return server;
    }();
    return *instance;
}

const PanelClient& PanelClient::local()
{
    static const PanelClient client = forPort(LocalPort::value());
    return client;
}

ServerStatus& ServerStatus::shared()
{
    static ServerStatus* instance = [] {
        EmbeddedServer& server = EmbeddedServer::shared();
        return new ServerStatus(server, PanelClient::local(), Composition::services(), server.timings());
    }();
    return *instance;
}
