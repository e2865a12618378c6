/*
 * Registers two windows, each with a factory that counts its own runs, and takes them through
 * opening, reopening, minimising and closing. The counters tell a reused window from a rebuilt
 * one, while counting visible top-level windows by title catches duplicates on screen. The steps
 * build on each other: the closing part needs both windows still open from the first.
 */
#include "ui/WindowScenes.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

// One window per identifier: opening it again brings the open one up, and
// one that was closed is made again with a fresh content.
class WindowScenesTest : public QObject {
    Q_OBJECT

    static int shownWithTitle(const QString& title)
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->isVisible() && w->windowTitle() == title;
        return n;
    }

private slots:
    void oneWindowPerIdentifier()
    {
        WindowScenes scenes;
        int panels = 0, logs = 0;
        scenes.add({"pannello", "Tivoro Admin", QSize(1100, 780), [&] {
                        ++panels;
                        return WindowScenes::placeholder("pannello");
                    }});
        scenes.add({"registro", "Registro del server", QSize(960, 600), [&] {
                        ++logs;
                        return new QLabel("registro");
                    }});
        QSignalSpy closing(&scenes, &WindowScenes::willClose);

        // An identifier that was never added yields null.
        QVERIFY(!scenes.open("altro"));
        QMainWindow* panel = scenes.open("pannello");
        QVERIFY(panel);
        QCOMPARE(panel->windowTitle(), QStringLiteral("Tivoro Admin"));
        QCOMPARE(panel->size(), QSize(1100, 780));
        QVERIFY(QTest::qWaitForWindowExposed(panel));

        QMainWindow* log = scenes.open("registro");
        QCOMPARE(log->size(), QSize(960, 600));
        QCOMPARE(scenes.open("pannello"), panel);
        QCOMPARE(scenes.open("registro"), log);
        QCOMPARE(panels, 1);
        QCOMPARE(logs, 1);
        QCOMPARE(shownWithTitle("Tivoro Admin"), 1);
        QCOMPARE(shownWithTitle("Registro del server"), 1);

        // A minimised window comes back when opened again.
        panel->showMinimized();
        QCOMPARE(scenes.open("pannello"), panel);
        QVERIFY(!panel->isMinimized());

        // QPointer turns null when the window is destroyed, so the wait below can watch for the
        // deletion without a dangling pointer.
        QPointer<QMainWindow> closed = panel;
        panel->close();
        // No event loop runs in between, so the signal has to come from within close() itself.
        QCOMPARE(closing.count(), 1);
        QCOMPARE(closing.at(0).at(0).value<QMainWindow*>(), closed.data());
        // Gone with its content, and made again at the next opening.
        QTRY_VERIFY(!closed);
        QVERIFY(!scenes.window("pannello"));
        QMainWindow* again = scenes.open("pannello");
        QVERIFY(again);
        // One run for the first opening and one for this; the reopenings in between added none.
        QCOMPARE(panels, 2);
        QCOMPARE(shownWithTitle("Tivoro Admin"), 1);
        // Closing one window leaves the other's registration and pointer untouched.
        QCOMPARE(scenes.window("registro"), log);
    }
};

QTEST_MAIN(WindowScenesTest)
#include "WindowScenesTest.moc"
