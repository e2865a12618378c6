#include "platform/linux/LinuxPlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The command that an autostart entry names for an executable: the
// <prefix>/bin link of an installed tree when it leads to the executable,
// else the executable itself.
class LinuxPlatformPathsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString makeProgram(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("#!/bin/sh\n");
        return path;
    }

private slots:
    void commandForAnExecutable_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("link");       // bin link to make, relative to the temporary folder
        QTest::addColumn<QString>("linkTarget"); // what it points to, as written
        QTest::addColumn<QString>("expected");   // relative to the temporary folder

        QTest::newRow("installed, through its link")
            << "usr/lib/tivoro/TivoroAdmin" << "usr/bin/TivoroAdmin" << "../lib/tivoro/TivoroAdmin"
            << "usr/bin/TivoroAdmin";
        QTest::newRow("installed, absolute link")
            << "opt/x/lib/tivoro/TivoroAdmin" << "opt/x/bin/TivoroAdmin" << "ABS/opt/x/lib/tivoro/TivoroAdmin"
            << "opt/x/bin/TivoroAdmin";
        QTest::newRow("installed, no link") << "local/lib/tivoro/TivoroAdmin" << "" << ""
                                            << "local/lib/tivoro/TivoroAdmin";
        QTest::newRow("the link leads elsewhere")
            << "other/lib/tivoro/TivoroAdmin" << "other/bin/TivoroAdmin" << "../../elsewhere/TivoroAdmin"
            << "other/lib/tivoro/TivoroAdmin";
        QTest::newRow("a dangling link") << "dang/lib/tivoro/TivoroAdmin" << "dang/bin/TivoroAdmin"
                                         << "../lib/tivoro/Gone" << "dang/lib/tivoro/TivoroAdmin";
        QTest::newRow("a plain file, not a link")
            << "copy/lib/tivoro/TivoroAdmin" << "copy/bin/TivoroAdmin" << "FILE" << "copy/lib/tivoro/TivoroAdmin";
        QTest::newRow("a build folder") << "build/bin/TivoroAdmin" << "" << "" << "build/bin/TivoroAdmin";
        QTest::newRow("a folder merely named tivoro")
            << "home/tivoro/TivoroAdmin" << "home/bin/TivoroAdmin" << "../tivoro/TivoroAdmin"
            << "home/tivoro/TivoroAdmin";
    }
    void commandForAnExecutable()
    {
        QFETCH(QString, executable);
        QFETCH(QString, link);
        QFETCH(QString, linkTarget);
        QFETCH(QString, expected);
        const QString root = dir.path() + '/';
        QVERIFY(!makeProgram(root + executable).isEmpty());
        makeProgram(dir.path() + "/elsewhere/TivoroAdmin");
        if (!link.isEmpty()) {
            QDir().mkpath(QFileInfo(root + link).absolutePath());
            if (linkTarget == "FILE")
                QVERIFY(!makeProgram(root + link).isEmpty());
            else
                QVERIFY(QFile::link(linkTarget.startsWith("ABS") ? root + linkTarget.mid(4) : linkTarget, root + link));
        }
        QCOMPARE(LinuxPlatformPaths::commandFor(root + executable), root + expected);
    }

    // The build folder's program is not installed by any package.
    void theBuildIsNotPackageManaged()
    {
        QVERIFY(!LinuxPlatformPaths().packageManaged());
    }
};

QTEST_GUILESS_MAIN(LinuxPlatformPathsTest)
#include "LinuxPlatformPathsTest.moc"
