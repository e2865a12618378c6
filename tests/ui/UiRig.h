#pragma once

// The interface's logic over a real supervisor (its child is the fixture
// server of the supervisor tests) and a model whose polls go to a panel
// fixture, with fakes for the alerts, the window presence, the file manager and the
// notifications.

#include "PanelFixtureServer.h"
#include "SupervisorFixture.h"
#include "platform/fake/FakeAlerts.h"
#include "platform/fake/FakeFileViewer.h"
#include "platform/fake/FakeNotifications.h"
#include "platform/fake/FakeWindowPresence.h"
#include "platform/linux/LinuxTexts.h"
#include "status/ServerStatus.h"
#include "ui/WindowOpener.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

inline Timings uiTimings()
{
    Timings t = fastTimings();
    // Polls come when a test asks for them.
    t.pollInterval = 1h;
    t.followUpInterval = 20ms;
    t.statusTimeout = 2000ms;
    t.connectedTimeout = 2000ms;
    return t;
}

struct UiRig {
    explicit UiRig(bool testMode = true)
    {
        paths.application = inst.root + QStringLiteral("/Tivoro");
        // The folders in the texts are the test home's.
        texts = LinuxTexts::table(inst.paths);
        services = PlatformServices{&inst.defaults, &paths,   &inst.processes, &inst.loginItem, &inst.launchAgents,
                                    &notifications, &viewer,  &alerts,         &presence,       &texts};
        server = std::make_unique<EmbeddedServer>(inst.folders(testMode), services, freePort(), uiTimings());
        panel.answer("/pannello/api/stato", 200, R"({"macchina":"banco"})");
        panel.answer("/pannello/api/collegati", 200, R"({"collegati":2})");
        model = std::make_unique<ServerStatus>(*server, PanelClient::forPort(panel.port()), services, uiTimings());
    }
    ~UiRig()
    {
        WindowOpener::set({});
        model.reset();
        if (server && server->childRunning()) {
            server->stop();
            (void)QTest::qWaitFor([this] { return !server->childRunning(); }, 10000);
        }
    }

    int polls() const { return panel.count("/pannello/api/stato"); }
    // Records what the hook was asked to open.
    void recordOpenedWindows()
    {
        WindowOpener::set([this](const QString& id) { opened << id; });
    }

    Installation inst;
    FakePlatformPaths paths{QString(), QString()};
    FakeNotifications notifications;
    FakeFileViewer viewer;
    FakeAlerts alerts;
    FakeWindowPresence presence;
    PlatformTexts texts;
    PlatformServices services;
    PanelFixtureServer panel;
    std::unique_ptr<EmbeddedServer> server;
    std::unique_ptr<ServerStatus> model;
    QStringList opened;
};
