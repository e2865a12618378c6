#include "FakeFileManager.h"
#include "PrivateBus.h"

#include "platform/linux/FreedesktopFileViewer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Stands in for xdg-open: writes its arguments into a file.
QString recordingOpener(const QTemporaryDir& dir)
{
    const QString path = dir.path() + QStringLiteral("/opener");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/opened\"\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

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
        QVERIFY(manager.registerOn(bus.connect()));
        FreedesktopFileViewer viewer(bus.connect(), recordingOpener(dir));

        const QString item = dir.path() + QStringLiteral("/cartella con spazi/installa-mac.command");
        viewer.showItem(item);
        QTRY_COMPARE(manager.shownItems.size(), 1);
        QCOMPARE(manager.shownItems[0], QStringList{QUrl::fromLocalFile(item).toString(QUrl::FullyEncoded)});
        QVERIFY(manager.shownItems[0][0].contains("cartella%20con%20spazi"));
        QCOMPARE(manager.startupIds[0], QString());
        QTest::qWait(100);
        QCOMPARE(opened(dir), QString());
    }

    void withoutAFileManagerServiceOpensTheFolder()
    {
        QTemporaryDir dir;
        PrivateBus bus;
        FreedesktopFileViewer viewer(bus.connect(), recordingOpener(dir));
        viewer.showItem(dir.path() + QStringLiteral("/sub/installa-mac.command"));
        QTRY_COMPARE(opened(dir), dir.path() + QStringLiteral("/sub\n"));

        viewer.openFolder(dir.path() + QStringLiteral("/dist"));
        QTRY_COMPARE(opened(dir), dir.path() + QStringLiteral("/sub\n") + dir.path() + QStringLiteral("/dist\n"));
    }
};

QTEST_GUILESS_MAIN(FreedesktopFileViewerTest)
#include "FreedesktopFileViewerTest.moc"
