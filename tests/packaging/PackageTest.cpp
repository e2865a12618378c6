#include "TrayDesktop.h"

#include "platform/linux/LinuxPlatformPaths.h"
#include "platform/linux/XdgAutostartLoginItem.h"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The Debian package as a user gets it: made by CPack from this build,
// checked by lintian, unpacked with dpkg-deb, and its program run from the
// unpacked tree with the demo server it carries.
class PackageTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString deb;
    QString root;  // the unpacked package
    QString home;
    QString config;
    QHash<QString, QStringList> contents; // path -> mode, owner, link target

    struct Run {
        int exitCode = -1;
        QByteArray output;
    };
    static Run run(const QString& program, const QStringList& arguments, int timeout = 600000)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        Run result;
        if (!process.waitForStarted()) {
            result.output = program.toUtf8() + " did not start";
            return result;
        }
        process.waitForFinished(timeout);
        result.output = process.readAll();
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return result;
    }

    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    QProcessEnvironment userEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", config);
        // A machine without a desktop or a session bus.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        // The other XDG places take their defaults in the throwaway home.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            env.remove(name);
        return env;
    }

    // Runs the program until its status line says the server runs, then
    // ends it as a user would (SIGTERM). Returns what it printed.
    QString runUntilTheServerRuns(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(userEnvironment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForStarted())
            return "not started";
        QStringList lines;
        QElapsedTimer clock;
        clock.start();
        bool running = false;
        while (!running && clock.elapsed() < 120000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(200);
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                lines << line;
                running = running || line.contains("Server avviato");
            }
        }
        ::kill(pid_t(process.processId()), SIGTERM);
        const bool ended = process.waitForFinished(30000);
        lines << QString::fromUtf8(process.readAll()).trimmed();
        if (!running || !ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            if (!ended)
                process.kill();
            lines << QString("FAILED: running=%1 ended=%2 exit=%3").arg(running).arg(ended).arg(process.exitCode());
        }
        return lines.join('\n');
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        const QString out = tmp.path() + "/out";
        const Run cpack = run("cpack", {"-G", "DEB", "--config", TIVORO_BINARY_DIR "/CPackConfig.cmake", "-B", out});
        QVERIFY2(cpack.exitCode == 0, cpack.output.constData());
        deb = out + "/tivoro_" TIVORO_VERSION "_amd64.deb";
        QVERIFY2(QFile::exists(deb), cpack.output.constData());

        const Run list = run("dpkg-deb", {"--contents", deb});
        QCOMPARE(list.exitCode, 0);
        // drwxr-xr-x root/root 0 2026-01-01 10:00 ./usr/bin/
        // lrwxrwxrwx root/root 0 2026-01-01 10:00 ./usr/bin/TivoroAdmin -> ../lib/tivoro/TivoroAdmin
        static const QRegularExpression entry(R"(^(\S+)\s+(\S+)\s+\d+\s+\S+\s+\S+\s+\./(.*?)(?: -> (.*))?$)");
        for (const QString& line : QString::fromUtf8(list.output).split('\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = entry.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            QString path = m.captured(3);
            if (path.endsWith('/'))
                path.chop(1);
            contents.insert(path, {m.captured(1), m.captured(2), m.captured(4)});
        }

        root = QFileInfo(tmp.path()).canonicalFilePath() + "/root";
        const Run extract = run("dpkg-deb", {"-x", deb, root});
        QVERIFY2(extract.exitCode == 0, extract.output.constData());
        // An unpacked tree lacks what the package depends on: its own
        // /usr/bin/python3, which the interpreter link leads to. (The build
        // paths check below skips links.)
        QVERIFY(QFile::link(TIVORO_PYTHON, root + "/usr/bin/python3"));
        home = tmp.path() + "/home";
        config = tmp.path() + "/config";
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(config + "/Tivoro"));
    }

    void lintianFindsNoError()
    {
        const Run lintian = run("lintian", {"--tag-display-limit", "0", deb});
        const QStringList lines = QString::fromUtf8(lintian.output).split('\n', Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            if (line.startsWith("W: "))
                qInfo("%s", qPrintable(line));
        }
        QVERIFY2(lines.filter(QRegularExpression("^E: ")).isEmpty(), lintian.output.constData());
        QVERIFY2(lintian.exitCode == 0, lintian.output.constData());
    }

    void controlFields()
    {
        const Run fields = run("dpkg-deb", {"--field", deb, "Package", "Version", "Architecture", "Depends"});
        QCOMPARE(fields.exitCode, 0);
        const QString text = QString::fromUtf8(fields.output);
        QVERIFY2(text.contains("Package: tivoro\n"), qPrintable(text));
        QVERIFY2(text.contains("Version: " TIVORO_VERSION "\n"), qPrintable(text));
        QVERIFY2(text.contains("Architecture: amd64\n"), qPrintable(text));
        const QString depends = text.mid(text.indexOf("Depends: ") + 9).trimmed();
        QStringList names;
        for (const QString& item : depends.split(','))
            names << item.trimmed().section(' ', 0, 0);
        // Named by hand: what no library link shows.
        for (const char* name : {"python3", "procps", "pocketsphinx-en-us", "qt6-wayland"})
            QVERIFY2(names.contains(name), qPrintable(depends));
        // Found by dpkg-shlibdeps in the program, the library and the transcriber.
        for (const char* name : {"libqt6core6", "libqt6network6", "libc6", "libpocketsphinx3"})
            QVERIFY2(names.contains(name), qPrintable(depends));
        // The pitch-shift library brings Rubber Band (GPL) only when it is
        // built on it; by default nothing the package holds links a GPL
        // library.
        const bool rubberBand = QStringLiteral(TIVORO_PITCHSHIFT_ENGINE) == "RubberBand";
        QVERIFY2(names.contains("librubberband2") == rubberBand, qPrintable(depends));
        if (!rubberBand)
            QVERIFY2(names.filter(QRegularExpression("^(librubberband|libfftw3)")).isEmpty(), qPrintable(depends));
    }

    void layoutAndModes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("target");
        const QString file = "-rw-r--r--", program = "-rwxr-xr-x", link = "lrwxrwxrwx";
        const QString app = "usr/lib/tivoro";
        QTest::newRow("program") << app + "/TivoroAdmin" << program << "";
        QTest::newRow("command") << "usr/bin/TivoroAdmin" << link << "../lib/tivoro/TivoroAdmin";
        QTest::newRow("interpreter") << app + "/resources/python/bin/python3" << link << "../../../../../bin/python3";
        QTest::newRow("transcriber") << app + "/resources/bin/trascrivi-linux-x86_64" << program << "";
        QTest::newRow("transcriber's command") << "usr/bin/trascrivi" << link
                                               << "../lib/tivoro/resources/bin/trascrivi-linux-x86_64";
        QTest::newRow("pitch-shift library") << app + "/resources/server/signalsmith-linux-x86_64.so" << file << "";
        QTest::newRow("desktop entry") << "usr/share/applications/org.tivoro.TivoroAdmin.desktop" << file << "";
        QTest::newRow("metainfo") << "usr/share/metainfo/org.tivoro.TivoroAdmin.metainfo.xml" << file << "";
        QTest::newRow("scalable icon") << "usr/share/icons/hicolor/scalable/apps/org.tivoro.TivoroAdmin.svg" << file
                                       << "";
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QString name = QString("usr/share/icons/hicolor/%1x%1/apps/org.tivoro.TivoroAdmin.png").arg(size);
            QTest::newRow(qPrintable(QString("icon %1").arg(size))) << name << file << "";
        }
        QTest::newRow("user service") << "usr/lib/systemd/user/tivoro.service" << file << "";
        QTest::newRow("man page") << "usr/share/man/man1/TivoroAdmin.1.gz" << file << "";
        QTest::newRow("transcriber's man page") << "usr/share/man/man1/trascrivi.1.gz" << file << "";
        QTest::newRow("copyright") << "usr/share/doc/tivoro/copyright" << file << "";
        QTest::newRow("changelog") << "usr/share/doc/tivoro/changelog.gz" << file << "";
        // Every file of the shipped server, as a plain file: the interpreter runs it.
        QDirIterator server(TIVORO_SERVER_SOURCE, QDir::Files, QDirIterator::Subdirectories);
        while (server.hasNext()) {
            const QString name = server.next().mid(QString(TIVORO_SERVER_SOURCE).size() + 1);
            if (name.contains("__pycache__") || name.endsWith(".pyc"))
                continue;
            QTest::newRow(qPrintable("server " + name)) << app + "/resources/server/" + name << file << "";
        }
    }
    void layoutAndModes()
    {
        QFETCH(QString, path);
        QFETCH(QString, mode);
        QFETCH(QString, target);
        QVERIFY2(contents.contains(path), qPrintable(QStringList(contents.keys()).join('\n')));
        QCOMPARE(contents[path][0], mode);
        QCOMPARE(contents[path][2], target);
    }

    void everyEntryIsRootsAndPlain()
    {
        static const QSet<QString> modes{"drwxr-xr-x", "-rw-r--r--", "-rwxr-xr-x", "lrwxrwxrwx"};
        for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
            QVERIFY2(it.value()[1] == "root/root", qPrintable(it.key() + " " + it.value()[1]));
            QVERIFY2(modes.contains(it.value()[0]), qPrintable(it.key() + " " + it.value()[0]));
            QVERIFY2(it.key() == "" || it.key() == "usr" || it.key().startsWith("usr/"), qPrintable(it.key()));
            QVERIFY2(!it.key().contains("__pycache__") && !it.key().endsWith(".pyc"), qPrintable(it.key()));
        }
        // Executables are the program, its panel window's program and the
        // transcriber, nothing else.
        QStringList programs;
        for (auto it = contents.cbegin(); it != contents.cend(); ++it)
            if (it.value()[0] == "-rwxr-xr-x")
                programs << it.key();
        programs.sort();
        QCOMPARE(programs, (QStringList{"usr/lib/tivoro/TivoroAdmin", "usr/lib/tivoro/TivoroPannello",
                                        "usr/lib/tivoro/resources/bin/trascrivi-linux-x86_64"}));
    }

    // Whatever the build lays out in the resources folder beside its
    // program, the package carries too: a part added to the build later
    // cannot be left out of it unnoticed.
    void theBuildsResourcesAreAllPackaged()
    {
        QDirIterator it(TIVORO_RESOURCES_DIR, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        int seen = 0;
        while (it.hasNext()) {
            const QString path = it.next().mid(QString(TIVORO_RESOURCES_DIR).size() + 1);
            if (path.contains("__pycache__") || path.endsWith(".pyc"))
                continue;
            QVERIFY2(contents.contains("usr/lib/tivoro/resources/" + path), qPrintable(path));
            ++seen;
        }
        QVERIFY(seen >= 6);
    }

    // cmake --install with DESTDIR lays out exactly what the package holds.
    void destdirInstallMatchesThePackage()
    {
        const QString staged = tmp.path() + "/staged";
        QProcess install;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DESTDIR", staged);
        install.setProcessEnvironment(env);
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start("cmake", {"--install", TIVORO_BINARY_DIR, "--prefix", "/usr"});
        QVERIFY(install.waitForFinished(300000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
        QStringList stagedPaths;
        QDirIterator it(staged, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            stagedPaths << path.mid(staged.size() + 1) + (info.isSymLink() ? " -> " + info.symLinkTarget() : "");
        }
        QStringList packaged;
        for (auto entry = contents.cbegin(); entry != contents.cend(); ++entry) {
            if (entry.key().isEmpty())
                continue;
            QString target = entry.value()[2];
            if (!target.isEmpty())
                target = " -> " + QFileInfo(staged + "/" + QFileInfo(entry.key()).path() + "/" + target).absoluteFilePath();
            packaged << entry.key() + target;
        }
        // The interpreter link leads to the interpreter under the prefix.
        stagedPaths.replaceInStrings(QRegularExpression("python3 -> " + QRegularExpression::escape(staged) + "/usr/bin/python3$"),
                                     "python3 -> STAGED");
        packaged.replaceInStrings(QRegularExpression("python3 -> " + QRegularExpression::escape(staged) + "/usr/bin/python3$"),
                                  "python3 -> STAGED");
        stagedPaths.sort();
        packaged.sort();
        QCOMPARE(stagedPaths, packaged);
    }

    void noBuildPathInAnyInstalledFile()
    {
        const QList<QByteArray> forbidden{TIVORO_BINARY_DIR, TIVORO_SOURCE_DIR};
        int files = 0;
        QDirIterator it(root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            for (const QByteArray& path : forbidden)
                QVERIFY2(!bytes.contains(path), qPrintable(file.fileName() + " holds " + path));
            ++files;
        }
        QVERIFY(files > 10);
    }

    // The transcriber from its short command: a person's first try is its
    // help; the man page says the same in full.
    void transcriberCommandAnswersItsHelp()
    {
        QProcess program;
        program.start(root + "/usr/bin/trascrivi", {"--help"});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(program.readAllStandardOutput().startsWith("uso: trascrivi voce.wav lingua\n"));
        const Run manual = run("man", {"-l", "-P", "cat", root + "/usr/share/man/man1/trascrivi.1.gz"});
        QVERIFY2(manual.exitCode == 0 && manual.output.contains("--installa-modello"), manual.output.constData());
    }

    // The user service starts the packaged program; with the path moved
    // into the unpacked tree, systemd finds nothing to complain about.
    void userServiceStartsThePackagedProgram()
    {
        QFile installed(root + "/usr/lib/systemd/user/tivoro.service");
        QVERIFY(installed.open(QIODevice::ReadOnly));
        const QByteArray unit = installed.readAll();
        QVERIFY2(unit.contains("\nExecStart=/usr/lib/tivoro/TivoroAdmin --headless\n"), unit.constData());
        QVERIFY(unit.contains("\nType=notify\n"));
        QByteArray moved = unit;
        moved.replace("ExecStart=/usr/lib/tivoro/", "ExecStart=" + QFile::encodeName(root) + "/usr/lib/tivoro/");
        const QString copy = tmp.path() + "/tivoro.service";
        QFile out(copy);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(moved);
        out.close();
        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start("systemd-analyze", {"--user", "verify", "--man=no", copy});
        QVERIFY(verify.waitForFinished(60000));
        const QByteArray said = verify.readAll();
        QVERIFY2(verify.exitCode() == 0 && said.isEmpty(), said.constData());
    }

    void desktopEntryAndMetainfoValidate()
    {
        const Run desktop =
            run("desktop-file-validate", {root + "/usr/share/applications/org.tivoro.TivoroAdmin.desktop"});
        QVERIFY2(desktop.exitCode == 0 && !desktop.output.contains("error"), desktop.output.constData());
        const Run metainfo =
            run("appstreamcli", {"validate", "--no-net", root + "/usr/share/metainfo/org.tivoro.TivoroAdmin.metainfo.xml"});
        QVERIFY2(metainfo.exitCode == 0, metainfo.output.constData());
    }

    // The unpacked program, started through its command link with a
    // throwaway home, finds its resources in the real folder and runs the
    // demo server it carries; "Attiva all'avvio" then names that command,
    // and the entry starts it as a desktop would at login.
    void unpackedProgramRunsAndStartsAtLogin()
    {
        QFile settings(config + "/Tivoro/TivoroAdmin.conf");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nporta=" + QByteArray::number(freePort()) + "\n");
        settings.close();

        const QString command = root + "/usr/bin/TivoroAdmin";
        const QString output = runUntilTheServerRuns(command, {"--headless"});
        QVERIFY2(!output.contains("FAILED"), qPrintable(output));
        QVERIFY2(output.contains("avvio del server da " + root + "/usr/lib/tivoro/resources/server"), qPrintable(output));
        // Its files went into the throwaway home, in the desktop's places.
        QVERIFY(QFileInfo::exists(home + "/.local/state/Tivoro/Tivoro.log"));
        QVERIFY(QFileInfo(home + "/.local/share/Tivoro/dati").isDir());
        QVERIFY(!QFileInfo::exists(home + "/Library"));

        // The login item the program builds, for the program it is.
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        XdgAutostartLoginItem item(LinuxPlatformPaths::commandFor(root + "/usr/lib/tivoro/TivoroAdmin"));
        QCOMPARE(item.registerItem(), QString());
        QCOMPARE(item.status(), LoginItem::Status::enabled);
        QFile entry(config + "/autostart/TivoroAdmin.desktop");
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY2(text.contains("\nExec=\"" + command + "\"\n"), qPrintable(text));
        const Run validate = run("desktop-file-validate", {entry.fileName()});
        QVERIFY2(validate.exitCode == 0, validate.output.constData());

        // What the desktop runs at login: the Exec value, without arguments.
        QString exec = text.section("\nExec=", 1).section('\n', 0, 0);
        QVERIFY(exec.startsWith('"') && exec.endsWith('"'));
        exec = exec.mid(1, exec.size() - 2);
        const QString atLogin = runUntilTheServerRuns(exec, {});
        QVERIFY2(!atLogin.contains("FAILED"), qPrintable(atLogin));
    }

    // The unpacked program on a desktop of the test's own (Xvfb, openbox, a
    // session bus with a tray watcher), as the applications menu starts it:
    // its tray menu's "Attiva all'avvio" writes an entry naming the unpacked
    // command, and its windows carry the desktop entry's class and the icon.
    void unpackedProgramOnADesktop()
    {
        VirtualDisplay display;
        PrivateBus bus;
        FakeStatusNotifierWatcher watcher;
        QVERIFY(!display.name.isEmpty() && !bus.address.isEmpty());
        QVERIFY(watcher.registerOn(bus.connect()));
        const QDBusConnection testBus = bus.connect();
        QFile::remove(config + "/autostart/TivoroAdmin.desktop");
        QFile settings(config + "/Tivoro/TivoroAdmin.conf");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nprimoAvvioFatto=true\nporta=" + QByteArray::number(freePort()) + "\n");
        settings.close();

        QProcessEnvironment env = userEnvironment();
        env.insert("DISPLAY", display.name);
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", tmp.path() + "/run");
        QVERIFY(QDir().mkpath(tmp.path() + "/run"));
        QFile::setPermissions(tmp.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(root + "/usr/bin/TivoroAdmin");
        QVERIFY(program.waitForStarted());
        const auto output = [&program] { return QString::fromUtf8(program.readAll()); };
        // A failed check leaves no program (nor its server) behind: SIGTERM
        // stops the server first.
        const auto end = qScopeGuard([&program] {
            if (program.state() == QProcess::NotRunning)
                return;
            program.terminate();
            if (!program.waitForFinished(30000))
                program.kill();
        });

        QVERIFY2(QTest::qWaitFor([&] { return !watcher.items().isEmpty(); }, 60000), qPrintable(output()));
        const QStringList item = watcher.items().constLast().split(u' ');
        QDBusInterface sni(item.value(0), item.value(1), "org.kde.StatusNotifierItem", testBus);
        const DBusMenu menu(testBus, item.value(0), sni.property("Menu").value<QDBusObjectPath>().path());
        QTRY_VERIFY_WITH_TIMEOUT(menu.lines().value(0).startsWith("(grey) Server avviato"), 60000);

        QVERIFY(menu.lines().contains("[ ] Attiva all'avvio"));
        QVERIFY(menu.click("Attiva all'avvio"));
        const QString entry = config + "/autostart/TivoroAdmin.desktop";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(entry), 20000);
        QFile written(entry);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(written.readAll());
        QVERIFY2(text.contains("\nExec=\"" + root + "/usr/bin/TivoroAdmin\"\n"), qPrintable(text));
        QTRY_VERIFY(menu.lines().contains("[x] Attiva all'avvio"));

        // A window of the program: the log window.
        QVERIFY(menu.click("Registro del server"));
        QTRY_VERIFY_WITH_TIMEOUT(display.hasWindow("Registro del server"), 20000);
        const QString window = display.windows("Registro del server").value(0);
        const QString wmClass = display.tool("xprop", {"-id", window, "WM_CLASS"});
        QVERIFY2(wmClass.endsWith(", \"TivoroAdmin\""), qPrintable(wmClass)); // StartupWMClass
        const QString icon = display.tool("xprop", {"-id", window, "_NET_WM_ICON"});
        // Qt hands the window manager the sizes up to 128 px.
        for (const int size : {16, 32, 48, 128})
            QVERIFY2(icon.contains(QString("Icon (%1 x %1)").arg(size)), qPrintable(icon.left(200)));

        QVERIFY(menu.click("Esci (ferma il server)"));
        QVERIFY2(program.waitForFinished(60000), qPrintable(output()));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(PackageTest)
#include "PackageTest.moc"
