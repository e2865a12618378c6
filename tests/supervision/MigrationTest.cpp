#include "SecondFileSystem.h"
#include "SupervisorFixture.h"

#include "supervision/FileSteps.h"
#include "supervision/SupervisorLog.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>

#include <sys/stat.h>

// The takeover of older installations and the removal of all data, on real
// folders in a temporary home.
class MigrationTest : public QObject {
    Q_OBJECT

    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    static int filesUnder(const QString& folder)
    {
        int count = 0;
        for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++count;
        return count;
    }

    // An earlier build's support folder as the issue found it: 1,500 song
    // files, the users last in the order of copying.
    static void writeEarlierData(const QString& support)
    {
        for (int i = 0; i < 1500; ++i)
            writeFile(support + QStringLiteral("/dati/brani/%1.json").arg(i, 4, 10, QChar(u'0')),
                      QByteArray(2000, 'x') + QByteArray::number(i));
        writeFile(support + "/dati/utenti.json", "[\"anna\"]");
        writeFile(support + "/models/m.bin", "modello");
    }

private slots:
    void formerNameFoldersMoveOnce()
    {
        Installation inst;
        const QString formerSupport = inst.home + "/Library/Application Support/Selvane";
        const QString formerLog = inst.home + "/Library/Logs/Selvane.log";
        writeFile(formerSupport + "/dati/chiavi.json", "{\"k\": 1}");
        writeFile(formerLog, "vecchio registro\n");
        auto server = inst.server(freePort(), false);
        const ServerFolders f = inst.folders(false);

        server->migrateFromSelvane();
        QVERIFY(!FileSteps::exists(formerSupport));
        QVERIFY(!FileSteps::exists(formerLog));
        QCOMPARE(readFile(f.data + "/chiavi.json"), QByteArray("{\"k\": 1}"));
        QCOMPARE(readFile(f.logFile), QByteArray("vecchio registro\n"));

        // A second round finds nothing to move; a former folder that turns
        // up again next to an existing one stays where it is.
        writeFile(formerSupport + "/altro", "x");
        writeFile(formerLog, "ancora\n");
        server->migrateFromSelvane();
        QCOMPARE(readFile(formerSupport + "/altro"), QByteArray("x"));
        QCOMPARE(readFile(formerLog), QByteArray("ancora\n"));
        QCOMPARE(readFile(f.logFile), QByteArray("vecchio registro\n"));
        QVERIFY(!FileSteps::exists(f.support + "/altro"));
    }

    void logAndFolderMoveIndependently()
    {
        Installation inst;
        const ServerFolders f = inst.folders(false);
        writeFile(inst.home + "/Library/Logs/Selvane.log", "vecchio\n");
        writeFile(f.support + "/dati/x", "nuovo");
        writeFile(inst.home + "/Library/Application Support/Selvane/dati/x", "vecchio");
        inst.server(freePort(), false)->migrateFromSelvane();
        QCOMPARE(readFile(f.logFile), QByteArray("vecchio\n"));
        QCOMPARE(readFile(f.data + "/x"), QByteArray("nuovo"));
        QVERIFY(FileSteps::exists(inst.home + "/Library/Application Support/Selvane"));
    }

    // An earlier build kept the macOS layout under the home: its keys,
    // users, models, cache and log come over at the first start, the folders
    // it made only for them go, and the server runs on the data.
    void earlierBuildFoldersMoveOnce()
    {
        Installation inst;
        const QString library = inst.home + "/Library";
        const QString earlierSupport = library + "/Application Support/Tivoro";
        const QString earlierLog = library + "/Logs/Tivoro.log";
        writeFile(earlierSupport + "/dati/chiavi.json", "{\"k\": 1}");
        writeFile(earlierSupport + "/dati/utenti.json", "[\"anna\"]");
        writeFile(earlierSupport + "/models/m.bin", "modello");
        writeFile(earlierSupport + "/cache/pyc/x.pyc", "pyc");
        writeFile(earlierLog, "vecchio registro\n");
        // A former-name folder too: the earlier build's own is the newer.
        writeFile(library + "/Application Support/Selvane/dati/chiavi.json", "{\"k\": 0}");
        const ServerFolders f = inst.folders(false);
        QVERIFY(f.support != earlierSupport && f.logFile != earlierLog);

        auto server = inst.server(freePort(), false);
        server->start();
        QVERIFY(server->childRunning());
        QCOMPARE(readFile(f.data + "/chiavi.json"), QByteArray("{\"k\": 1}"));
        QCOMPARE(readFile(f.data + "/utenti.json"), QByteArray("[\"anna\"]"));
        QCOMPARE(readFile(f.models + "/m.bin"), QByteArray("modello"));
        QCOMPARE(readFile(f.cache + "/pyc/x.pyc"), QByteArray("pyc"));
        QVERIFY(!FileSteps::exists(f.support + "/cache"));
        const QByteArray log = readFile(f.logFile);
        QVERIFY2(log.startsWith("vecchio registro\n"), log.constData());
        QVERIFY2(log.contains("] spostato " + earlierSupport.toUtf8() + " in " + f.support.toUtf8() + "\n"),
                 log.constData());
        QVERIFY(!FileSteps::exists(earlierSupport));
        QVERIFY(!FileSteps::exists(earlierLog));
        QVERIFY(!FileSteps::exists(library + "/Logs"));
        QCOMPARE(readFile(library + "/Application Support/Selvane/dati/chiavi.json"), QByteArray("{\"k\": 0}"));
        QTRY_COMPARE(inst.lastLaunch(f).value("env").toObject().value("TIVORO_DATI").toString(), f.data);
        QCOMPARE(inst.lastLaunch(f).value("env").toObject().value("PYTHONPYCACHEPREFIX").toString(), f.cache + "/pyc");
        QCoro::waitFor(server->stopAndWait());

        // Nothing left to move: a second start changes nothing.
        const QByteArray before = readFile(f.logFile);
        server->start();
        QCOMPARE(readFile(f.data + "/chiavi.json"), QByteArray("{\"k\": 1}"));
        QVERIFY(!readFile(f.logFile).mid(before.size()).contains("spostato"));
        QCoro::waitFor(server->stopAndWait());
    }

    // Whatever is already in the new places stays; the earlier copies stay
    // too, untouched, for the user to look at, and the log says where.
    void earlierBuildFoldersNeverOverwrite()
    {
        Installation inst;
        const ServerFolders f = inst.folders(false);
        const QString earlierSupport = inst.home + "/Library/Application Support/Tivoro";
        const QString earlierLog = inst.home + "/Library/Logs/Tivoro.log";
        writeFile(earlierSupport + "/dati/chiavi.json", "vecchie");
        writeFile(earlierLog, "vecchio\n");
        writeFile(f.data + "/chiavi.json", "nuove");
        writeFile(f.logFile, "nuovo\n");
        auto server = inst.server(freePort(), false);
        server->moveFromEarlierPlaces();
        server->moveFromEarlierPlaces();
        QCOMPARE(readFile(f.data + "/chiavi.json"), QByteArray("nuove"));
        const QByteArray log = readFile(f.logFile);
        QVERIFY2(log.startsWith("nuovo\n"), log.constData());
        QCOMPARE(log.count("] i dati di prima restano in " + earlierSupport.toUtf8() + ": in " + f.support.toUtf8() +
                           " ce ne sono già altri, che restano in uso\n"),
                 1);
        QVERIFY(server->problem().isEmpty());
        QCOMPARE(readFile(earlierSupport + "/dati/chiavi.json"), QByteArray("vecchie"));
        QCOMPARE(readFile(earlierLog), QByteArray("vecchio\n"));
    }

    // The new data folder on another file system, the move killed on the
    // way: the next start settles it and the server runs on all the data.
    void cutOffMoveSettledAtNextStart_data()
    {
        QTest::addColumn<QString>("point");
        QTest::newRow("killed while copying") << "copia:700";
        QTest::newRow("killed once in place, before the old place goes") << "posto";
    }
    void cutOffMoveSettledAtNextStart()
    {
        QFETCH(QString, point);
        Installation inst;
        SecondFileSystem other(inst.root);
        if (other.ok())
            inst.paths.support = other.path + "/Tivoro";
        const ServerFolders f = inst.folders(false);
        const QString earlierSupport = inst.home + "/Library/Application Support/Tivoro";
        writeEarlierData(earlierSupport);

        // A real process, killed where it stands.
        QProcess mover;
        QStringList arguments{earlierSupport, f.support, point};
        if (!other.ok())
            arguments << "--copia-sempre";
        mover.start(QStringLiteral(TIVORO_CUT_OFF_MOVE), arguments);
        QVERIFY(mover.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += mover.readAllStandardOutput()).contains("fermo\n"), 120000);
        ::kill(pid_t(mover.processId()), SIGKILL);
        QVERIFY(mover.waitForFinished(60000));
        QCOMPARE(mover.exitStatus(), QProcess::CrashExit);
        QCOMPARE(filesUnder(earlierSupport + "/dati"), 1501);
        if (point == "posto")
            QCOMPARE(filesUnder(f.data), 1501);
        else
            QVERIFY(!FileSteps::exists(f.support));

        auto server = inst.server(freePort(), false);
        server->start();
        QVERIFY(server->childRunning());
        QCOMPARE(filesUnder(f.data + "/brani"), 1500);
        QCOMPARE(readFile(f.data + "/brani/1499.json"), QByteArray(2000, 'x') + "1499");
        QCOMPARE(readFile(f.data + "/utenti.json"), QByteArray("[\"anna\"]"));
        QCOMPARE(readFile(f.models + "/m.bin"), QByteArray("modello"));
        QVERIFY(!FileSteps::exists(earlierSupport));
        QCOMPARE(entries(QFileInfo(f.support).absolutePath()), QStringList{"Tivoro"});
        QVERIFY(server->problem().isEmpty());
        QTRY_COMPARE(inst.lastLaunch(f).value("env").toObject().value("TIVORO_DATI").toString(), f.data);
        QCoro::waitFor(server->stopAndWait());
    }

    // Data that cannot be moved stay in use where they are: no server on a
    // new, empty folder, and the log and the problem say where they are and
    // why. Each start tries again; once the cause is gone the move is made.
    void unmovableDataKeepTheServerStopped_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::newRow("an earlier build's folder") << "Library/Application Support/Tivoro";
        QTest::newRow("the former name's folder") << "Library/Application Support/Selvane";
    }
    void unmovableDataKeepTheServerStopped()
    {
        QFETCH(QString, earlier);
        Installation inst;
        SecondFileSystem other(inst.root);
        if (!other.ok())
            QSKIP("no second file system here (no /dev/shm of its own, and no root to mount one)");
        inst.paths.support = other.path + "/Tivoro";
        const ServerFolders f = inst.folders(false);
        const QString old = inst.home + "/" + earlier;
        writeFile(old + "/dati/utenti.json", "[\"anna\"]");
        // Root reads every file: a pipe is what cannot be copied for
        // anybody.
        const QString pipe = old + "/dati/coda";
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

        auto server = inst.server(freePort(), false);
        QSignalSpy problems(server.get(), &EmbeddedServer::problemChanged);
        server->start();
        QVERIFY(!server->childRunning());
        QCOMPARE(inst.launchCount(f), 0);
        const QString problem = server->problem();
        QCOMPARE(problem, "I dati del server sono ancora in " + old + ": non si sono potuti spostare in " + f.support +
                              " perché " + pipe +
                              " è un file speciale (una pipe, un socket o un dispositivo), che non si può copiare. Il "
                              "server resta fermo per non partire senza di loro; lo spostamento si riprova a ogni avvio.");
        QCOMPARE(problems.size(), 1);
        const QByteArray note = "] i dati restano in " + old.toUtf8() + ", non spostati in " + f.support.toUtf8() + ": " +
                                pipe.toUtf8() + " è un file speciale";
        QVERIFY2(readFile(f.logFile).contains(note), readFile(f.logFile).constData());
        // Nothing made in the new place, nothing lost in the old one.
        QVERIFY(!FileSteps::exists(f.support));
        QVERIFY(entries(other.path).isEmpty());
        QCOMPARE(readFile(old + "/dati/utenti.json"), QByteArray("[\"anna\"]"));

        // Tried again, said once.
        server->start();
        QVERIFY(!server->childRunning());
        QCOMPARE(server->problem(), problem);
        QCOMPARE(readFile(f.logFile).count(note), 1);

        QVERIFY(QFile::remove(pipe));
        server->start();
        QVERIFY(server->childRunning());
        QVERIFY(server->problem().isEmpty());
        QCOMPARE(readFile(f.data + "/utenti.json"), QByteArray("[\"anna\"]"));
        QVERIFY(!FileSteps::exists(old));
        QCoro::waitFor(server->stopAndWait());
    }

    // What an earlier start made in the new place while the data stayed
    // behind (empty folders) does not stop the move for good.
    void emptyNewPlaceDoesNotBlockTheMove_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::newRow("an earlier build's folder") << "Library/Application Support/Tivoro";
        QTest::newRow("the former name's folder") << "Library/Application Support/Selvane";
    }
    void emptyNewPlaceDoesNotBlockTheMove()
    {
        QFETCH(QString, earlier);
        Installation inst;
        const ServerFolders f = inst.folders(false);
        const QString old = inst.home + "/" + earlier;
        writeEarlierData(old);
        for (const QString& folder : {f.data, f.models, f.updates})
            QVERIFY(QDir().mkpath(folder));

        auto server = inst.server(freePort(), false);
        server->start();
        QVERIFY(server->childRunning());
        QCOMPARE(filesUnder(f.data + "/brani"), 1500);
        QCOMPARE(readFile(f.data + "/utenti.json"), QByteArray("[\"anna\"]"));
        QVERIFY(!FileSteps::exists(old));
        QCoro::waitFor(server->stopAndWait());
    }

    void testModeTakesNothingOver()
    {
        Installation inst;
        const QString formerSupport = inst.home + "/Library/Application Support/Selvane";
        writeFile(formerSupport + "/dati/x", "x");
        writeFile(inst.home + "/Library/Logs/Selvane.log", "x");
        writeFile(inst.home + "/Library/Application Support/Tivoro/dati/x", "x");
        writeFile(inst.home + "/Library/Logs/Tivoro.log", "x");
        writeFile(inst.home + "/Library/LaunchAgents/com.selvane.server.plist", "<plist/>");
        auto server = inst.server(freePort(), true);
        server->start();
        QVERIFY(FileSteps::exists(formerSupport + "/dati/x"));
        QVERIFY(FileSteps::exists(inst.home + "/Library/Logs/Selvane.log"));
        QVERIFY(FileSteps::exists(inst.home + "/Library/Application Support/Tivoro/dati/x"));
        QVERIFY(FileSteps::exists(inst.home + "/Library/Logs/Tivoro.log"));
        QVERIFY(!server->legacyInstalled());
        QCoro::waitFor(server->stopAndWait());
    }

    // The script installation's folder: code names stay behind, data are
    // copied, the old folder is left as it was.
    void scriptDataCopiedWithoutCode()
    {
        Installation inst;
        const ServerFolders f = inst.folders(false);
        const QString old = f.support + "/server";
        for (const char* code : {"server.py", "altro.pyc", "pannello.html", "icona.png", "requirements.txt",
                                 "versione.txt", "LEGGIMI-SERVER.md", ".venv/bin/python", "__pycache__/x.pyc",
                                 ".versioni/1.0/server.py"})
            writeFile(old + "/" + code, "codice");
        writeFile(old + "/chiavi.json", "{}");
        writeFile(old + "/inviti/a.json", "invito");
        writeFile(old + "/.impostazioni", "nascosto");
        QFile::link(old + "/chiavi.json", old + "/collegamento");
        QDir().mkpath(QFileInfo(f.logFile).absolutePath());

        auto server = inst.server(freePort(), false);
        server->migrateData();
        QCOMPARE(entries(f.data),
                 (QStringList{".copiati-dallo-script", ".impostazioni", "chiavi.json", "collegamento", "inviti"}));
        QCOMPARE(readFile(f.data + "/inviti/a.json"), QByteArray("invito"));
        QVERIFY(QFileInfo(f.data + "/collegamento").isSymLink());
        QCOMPARE(entries(old).size(), 14);
        QVERIFY(readFile(f.logFile).endsWith("] dati del server installato con lo script copiati in " + f.data.toUtf8() + "\n"));

        // Data already there: nothing copied, no second note.
        writeFile(old + "/nuovo.json", "{}");
        server->migrateData();
        QVERIFY(!FileSteps::exists(f.data + "/nuovo.json"));
        QCOMPARE(readFile(f.logFile).count("copiati in"), 1);
    }

    // A data folder that a server made before the takeover (the takeover
    // had not run yet) still gets the old data, never over its own entries;
    // one from a takeover made before the mark existed, told by the log's
    // note, gets nothing again.
    void dataFolderAloneDoesNotMeanCopied()
    {
        Installation inst;
        const ServerFolders f = inst.folders(false);
        const QString old = f.support + "/server";
        writeFile(old + "/chiavi.json", "{\"vecchie\": 1}");
        writeFile(old + "/inviti/a.json", "invito");
        writeFile(old + "/server.py", "codice");
        writeFile(f.data + "/chiavi.json", "{\"nuove\": 1}");
        QDir().mkpath(QFileInfo(f.logFile).absolutePath());

        auto server = inst.server(freePort(), false);
        server->migrateData();
        QCOMPARE(readFile(f.data + "/inviti/a.json"), QByteArray("invito"));
        QCOMPARE(readFile(f.data + "/chiavi.json"), QByteArray("{\"nuove\": 1}"));
        QVERIFY(!FileSteps::exists(f.data + "/server.py"));
        const QByteArray log = readFile(f.logFile);
        QVERIFY(log.contains("] dati del server installato con lo script copiati in " + f.data.toUtf8() + "\n"));
        QVERIFY(log.contains("non sostituiti (l'originale resta in " + old.toUtf8() + "): chiavi.json\n"));
        QCOMPARE(readFile(old + "/chiavi.json"), QByteArray("{\"vecchie\": 1}"));

        // Once copied, never again, even with the old entry gone from data.
        FileSteps::removeItem(f.data + "/inviti");
        server->migrateData();
        QVERIFY(!FileSteps::exists(f.data + "/inviti"));
        QCOMPARE(readFile(f.logFile).count("copiati in"), 1);

        // An earlier takeover without the mark: the log's note tells it.
        Installation earlier;
        const ServerFolders e = earlier.folders(false);
        writeFile(e.support + "/server/inviti/a.json", "invito");
        writeFile(e.data + "/chiavi.json", "{}");
        writeFile(e.logFile, "2025-01-01 10:00:00,000 [Tivoro Server] dati del server installato con lo script copiati in " +
                                e.data.toUtf8() + "\n");
        earlier.server(freePort(), false)->migrateData();
        QVERIFY(!FileSteps::exists(e.data + "/inviti"));
        QVERIFY(FileSteps::exists(e.data + "/.copiati-dallo-script"));
        QCOMPARE(readFile(e.logFile).count("copiati in"), 1);
    }

    void noScriptInstallationNoNote()
    {
        Installation inst;
        const ServerFolders f = inst.folders(false);
        inst.server(freePort(), false)->migrateData();
        QVERIFY(!FileSteps::exists(f.data));
        QVERIFY(!FileSteps::exists(f.logFile));
    }

    void replaceLegacyDisablesTheAgent()
    {
        Installation inst;
        const ServerFolders f = inst.folders(false);
        writeFile(inst.home + "/Library/LaunchAgents/com.selvane.server.plist", "<plist>nuovo</plist>");
        writeFile(inst.home + "/Library/LaunchAgents/com.selvane.server.plist.disattivato", "<plist>vecchio</plist>");
        writeFile(f.support + "/server/chiavi.json", "{}");
        auto server = inst.server(freePort(), false);
        QVERIFY(server->legacyInstalled());

        server->replaceLegacy();
        QVERIFY(!server->legacyInstalled());
        QCOMPARE(readFile(inst.home + "/Library/LaunchAgents/com.selvane.server.plist.disattivato"),
                 QByteArray("<plist>nuovo</plist>"));
        QCOMPARE(inst.launchAgents.bootedOut, QStringList{"com.selvane.server"});
        QCOMPARE(inst.loginItem.registerCalls, 1);
        QCOMPARE(readFile(f.data + "/chiavi.json"), QByteArray("{}"));
    }

    void removeAllData_data()
    {
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<bool>("userFile");
        QTest::newRow("only hidden entries left") << false << false;
        QTest::newRow("a file of the user's") << false << true;
        QTest::newRow("test mode") << true << false;
        QTest::newRow("test mode, a file of the user's") << true << true;
    }
    void removeAllData()
    {
        QFETCH(bool, testMode);
        QFETCH(bool, userFile);
        Installation inst;
        const ServerFolders f = inst.folders(testMode);
        auto server = inst.server(freePort(), testMode);
        server->start();
        QVERIFY(server->childRunning());
        for (const QString& sub : {"server/chiavi.json", "uv/x", "models/m.bin", "codice/attuale"})
            writeFile(f.support + "/" + sub, "x");
        writeFile(f.cache + "/pyc/x", "x");
        writeFile(SupervisorLog::olderCopy(f.logFile), "chiavi di prima");
        writeFile(f.support + "/.DS_Store", "x");
        // Empty folders the server left behind go with the rest.
        QDir().mkpath(f.support + "/vuota/anche");
        if (userFile)
            writeFile(f.support + "/mio.txt", "del utente");
        // What the question also names outside the support folder: the
        // transcriber's downloaded models, the settings, the start at login.
        const QString speechModels = inst.home + "/.local/share/trascrivi/modelli";
        writeFile(speechModels + "/whisper-small/model.safetensors", "pesi");
        inst.defaults.setBoolean("primoAvvioFatto", true);
        inst.loginItem.current = LoginItem::Status::enabled;
        const QString agents = inst.home + "/Library/LaunchAgents/";
        writeFile(agents + "com.selvane.server.plist.disattivato", "x");
        writeFile(agents + "com.selvane.server.plist", "attivo");

        QSignalSpy exited(server.get(), &EmbeddedServer::exited);
        QCoro::waitFor(server->removeAllData());
        QCOMPARE(exited.size(), 1);
        QVERIFY(!server->childRunning());
        QVERIFY(!FileSteps::exists(f.logFile));
        QVERIFY(!FileSteps::exists(SupervisorLog::olderCopy(f.logFile)));
        QVERIFY(!FileSteps::exists(f.cache));
        QVERIFY(!FileSteps::exists(agents + "com.selvane.server.plist.disattivato"));
        QCOMPARE(readFile(agents + "com.selvane.server.plist"), QByteArray("attivo"));
        if (userFile)
            QCOMPARE(entries(f.support), (QStringList{".DS_Store", "mio.txt"}));
        else
            QVERIFY(!FileSteps::exists(f.support));
        // Test mode keeps to its own folder.
        QCOMPARE(FileSteps::exists(inst.home + "/.local/share/trascrivi"), testMode);
        QCOMPARE(inst.defaults.boolean("primoAvvioFatto"), testMode);
        QCOMPARE(inst.loginItem.unregisterCalls, testMode ? 0 : 1);
        // A log folder of Tivoro's own goes too once it is empty.
        const QFileInfo logFolder(QFileInfo(f.logFile).absolutePath());
        if (logFolder.fileName() == QLatin1String("Tivoro"))
            QVERIFY(!logFolder.exists());
        // Stopped for good: no restart comes.
        QTest::qWait(fastTimings().restartAfterFailure.count() + 100);
        QVERIFY(!server->childRunning());
    }

    // A link in the place of a removed folder goes, what it points to stays.
    void removalNeverFollowsLinks()
    {
        Installation inst;
        const ServerFolders f = inst.folders();
        const QString elsewhere = inst.root + "/musica";
        writeFile(elsewhere + "/canzone.mp3", "la la");
        QDir().mkpath(f.support);
        QFile::link(elsewhere, f.data);
        QFile::link(elsewhere + "/canzone.mp3", f.support + "/server");
        QCoro::waitFor(inst.server(freePort())->removeAllData());
        QCOMPARE(readFile(elsewhere + "/canzone.mp3"), QByteArray("la la"));
        QVERIFY(!FileSteps::exists(f.support));
    }

    void nothingInstalled()
    {
        Installation inst;
        QCoro::waitFor(inst.server(freePort(), false)->removeAllData());
        QVERIFY(!FileSteps::exists(inst.folders(false).support));
        QVERIFY(QFileInfo(inst.home).isDir());
    }
};

QTEST_GUILESS_MAIN(MigrationTest)
#include "MigrationTest.moc"
