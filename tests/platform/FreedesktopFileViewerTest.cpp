/*
 * Runs FreedesktopFileViewer against a private bus, with a shell script in place of the desktop's
 * opener. With a file manager registered on the bus, an item must arrive there as a ShowItems
 * call; without one, the script must be started with the item's folder. Calls and processes finish
 * on their own time, so the tests poll the fake's lists, the script's output file or the reports
 * collected through whenNothingOpens.
 */
#include "FakeFileManager.h"
#include "PrivateBus.h"

#include "platform/linux/FreedesktopFileViewer.h"

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Stands in for xdg-open: writes its arguments into a file.
QString recordingOpener(const QTemporaryDir& dir)
{
    const QString path = dir.path() + QStringLiteral("/opener");
    QFile f(path);
    // The script finds its own folder through $0 and appends one line per argument to "opened"
    // there, so a second run keeps what the first one wrote.
    if (f.open(QIODevice::WriteOnly))
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/opened\"\n");
    f.close();
    // A newly written file has no execute permission, and without it the script could not be
    // started.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// An opener with this shell body.
QString openerScript(const QTemporaryDir& dir, const QByteArray& body)
{
    const QString path = dir.path() + QStringLiteral("/opener");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// What the recording opener has written so far. It is empty while the opener has not run, so it
// can be polled or used to show that nothing was started.
QString opened(const QTemporaryDir& dir)
{
    QFile f(dir.path() + QStringLiteral("/opened"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

class FreedesktopFileViewerTest : public QObject {
    Q_OBJECT

private slots:
    void selectsTheFileInTheFileManager()
    {
        QTemporaryDir dir;
        PrivateBus bus;
        FakeFileManager manager;
        // The fake and the viewer use separate connections, so the call really passes through the
        // bus daemon.
        QVERIFY(manager.registerOn(bus.connect()));
        FreedesktopFileViewer viewer(bus.connect(), recordingOpener(dir));

        const QString item = dir.path() + QStringLiteral("/cartella con spazi/installa-mac.command");
        viewer.showItem(item);
        QTRY_COMPARE(manager.shownItems.size(), 1);
        QCOMPARE(manager.shownItems[0], QStringList{QUrl::fromLocalFile(item).toString(QUrl::FullyEncoded)});
        QVERIFY(manager.shownItems[0][0].contains("cartella%20con%20spazi"));
        QCOMPARE(manager.startupIds[0], QString());
        // Gives an opener started by mistake the time to write; checked at once, the empty result
        // would prove nothing.
        QTest::qWait(100);
        QCOMPARE(opened(dir), QString());
    }

    void withoutAFileManagerServiceOpensTheFolder()
    {
        QTemporaryDir dir;
        PrivateBus bus;
        FreedesktopFileViewer viewer(bus.connect(), recordingOpener(dir));
        viewer.showItem(dir.path() + QStringLiteral("/sub/installa-mac.command"));
        // Waiting for the first line before the second request fixes the order of the two lines
        // compared below.
        QTRY_COMPARE(opened(dir), dir.path() + QStringLiteral("/sub\n"));

        viewer.openFolder(dir.path() + QStringLiteral("/dist"));
        QTRY_COMPARE(opened(dir), dir.path() + QStringLiteral("/sub\n") + dir.path() + QStringLiteral("/dist\n"));
    }

    // An empty opener stands for a program that does not exist. In a reason, %1 becomes the
    // folder, and a leading "opener " becomes the script's full path. The "no method" script
    // writes two lines to stderr, and only the second is expected in the report.
    void nothingThatOpensIsReported_data()
    {
        QTest::addColumn<QByteArray>("opener");
        QTest::addColumn<QString>("reason");
        // What xdg-open says on a desktop without a file manager.
        QTest::newRow("no method") << QByteArray("echo \"/usr/bin/xdg-open: 882: firefox: not found\" >&2\n"
                                                 "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3")
                                   << QStringLiteral("xdg-open: no method available for opening '%1'");
        QTest::newRow("silent failure") << QByteArray("exit 4") << QStringLiteral("opener è terminato con stato 4.");
        QTest::newRow("no opener") << QByteArray() << QString();
        QTest::newRow("opens") << QByteArray("exit 0") << QString();
    }

    void nothingThatOpensIsReported()
    {
        QFETCH(QByteArray, opener);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        PrivateBus bus;
        const QString program = opener.isEmpty() ? dir.path() + QStringLiteral("/missing") : openerScript(dir, opener);
        FreedesktopFileViewer viewer(bus.connect(), program);
        QStringList reports;
        viewer.whenNothingOpens([&](const QString& folder, const QString& said) { reports << folder << said; });
        const QString folder = dir.path() + QStringLiteral("/registro");

        // Without a file manager service the item's folder goes to the
        // opener, as a direct request for the folder does.
        viewer.showItem(folder + QStringLiteral("/Tivoro.log"));
        viewer.openFolder(folder);
        if (QTest::currentDataTag() == QByteArray("opens")) {
            // Both openers ran and ended well; nothing is said.
            QTRY_COMPARE(viewer.findChildren<QProcess*>().size(), 0);
            QCOMPARE(reports, QStringList());
            return;
        }
        // Two requests, each reported as a folder and a text, give four entries: folders at 0 and
        // 2, texts at 1 and 3.
        QTRY_COMPARE(reports.size(), 4);
        QCOMPARE(reports[0], folder);
        QCOMPARE(reports[2], folder);
        // The text for a program that cannot be started is not fixed here, only that it names the
        // program. For "exit 4" the whole text is compared: "<dir>/opener è terminato con stato
        // 4."
        if (QTest::currentDataTag() == QByteArray("no opener"))
            QVERIFY2(reports[1].contains(QStringLiteral("missing")), qPrintable(reports[1]));
        else
            QCOMPARE(reports[1], reason.arg(folder).replace(QStringLiteral("opener "), program + u' '));
    }
};

QTEST_GUILESS_MAIN(FreedesktopFileViewerTest)
#include "FreedesktopFileViewerTest.moc"
