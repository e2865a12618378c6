#include "SupervisorFixture.h"

#include "platform/fake/FakeAlerts.h"
#include "platform/fake/FakeFileViewer.h"
#include "platform/fake/FakeNotifications.h"
#include "platform/fake/FakeWindowPresence.h"
#include "platform/linux/LinuxTexts.h"
#include "status/PanelClient.h"
#include "status/ServerStatus.h"
#include "ui/MenuContent.h"

// "Disinstalla…" of a program that the package manager installed: the data
// go as always, but the last step is to remove the package, and the
// application folder, which dpkg owns, is not shown to be thrown away.
class PackagedUninstallTest : public QObject {
    Q_OBJECT

private slots:
    void lastStepAndReveal_data()
    {
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<bool>("buildFolder");
        QTest::addColumn<QString>("lastSentence");
        QTest::addColumn<bool>("revealed");
        QTest::newRow("installed by the package manager")
            << true << false << "Poi rimuovi il pacchetto tivoro." << false;
        QTest::newRow("a folder of the user's")
            << false << false << "Poi sposta la cartella del programma (ROOT/Tivoro) nel cestino." << true;
        // Nothing for the user to throw away, and nothing shown.
        QTest::newRow("a build folder")
            << false << true << "La libreria dei brani nella cartella Musica resta." << false;
    }
    void lastStepAndReveal()
    {
        QFETCH(bool, packaged);
        QFETCH(bool, buildFolder);
        QFETCH(QString, lastSentence);
        QFETCH(bool, revealed);

        Installation inst;
        FakePlatformPaths paths(inst.home, inst.resources, inst.root + "/Tivoro");
        paths.managed = packaged;
        paths.builtHere = buildFolder;
        lastSentence.replace("ROOT", inst.root);
        FakeAlerts alerts;
        alerts.answer = 0; // "Cancella i dati"
        FakeFileViewer viewer;
        FakeNotifications notifications;
        FakeWindowPresence presence;
        const PlatformTexts texts = LinuxTexts::table(paths);
        PlatformServices services{&inst.defaults, &paths, &inst.processes, &inst.loginItem, &inst.launchAgents,
                                  &notifications, &viewer, &alerts};
        services.presence = &presence;
        services.texts = &texts;

        std::unique_ptr<EmbeddedServer> server = inst.server(freePort());
        writeFile(server->folders().data + "/chiavi.json", "{}");
        ServerStatus model(*server, PanelClient::forPort(freePort()), services, fastTimings());
        int quits = 0;
        MenuContent menu(model, *server, services, [](const QString&) {}, [&quits] { ++quits; });

        menu.trigger(MenuItem::Action::uninstall);
        QCOMPARE(alerts.asked.size(), 1);
        const QString informative = alerts.asked[0].informative;
        QVERIFY2(informative.endsWith("\n" + lastSentence), qPrintable(informative));
        QVERIFY2(!informative.contains(packaged ? "cestino" : "pacchetto"), qPrintable(informative));
        QVERIFY2(buildFolder || informative.contains("cestino") || informative.contains("pacchetto"),
                 qPrintable(informative));

        QTRY_COMPARE(quits, 1);
        QVERIFY(!QFileInfo::exists(server->folders().data));
        QCOMPARE(viewer.shownItems, revealed ? QStringList{inst.root + "/Tivoro"} : QStringList{});
        QCOMPARE(viewer.openedFolders, QStringList{});
    }
};

QTEST_GUILESS_MAIN(PackagedUninstallTest)
#include "PackagedUninstallTest.moc"
