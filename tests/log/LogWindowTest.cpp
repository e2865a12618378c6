/*
 * Drives the log window from both ends. Some tests hand it lines and a query with setLines() and
 * setQuery(); others write a real log, show the window and wait for its loaded() signal, because
 * the file is read off the main thread. The results are then read back as the list from shown(),
 * as the rows of the view's model, as clipboard text or as pixels of a grab. The tests that build
 * a Fixture get their own temporary log, fake file viewer and window from it; the clipboard is
 * shared by the whole process, so tests that check it first put it in a known state.
 */
#include "log/ui/LogRows.h"
#include "log/ui/LogRowsView.h"
#include "log/ui/LogWindow.h"
#include "platform/fake/FakeFileViewer.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Lines "riga 0" to "riga count-1", oldest first as in a log. The number equals the index, so
// after a cut of the first 500 the row at index 2 reads "riga 502".
QStringList numbered(int count, const QString& word = QStringLiteral("riga"))
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("%1 %2").arg(word).arg(i);
    return lines;
}

// The order of the members matters: path is computed from dir, and window is built from path and
// viewer. Destruction runs the other way, so the window goes before the viewer it calls and before
// the folder that holds its log.
struct Fixture {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Tivoro.log"));
    FakeFileViewer viewer;
    LogWindow window{path, viewer, QStringLiteral("Mostra nella cartella")};

    Fixture() { window.resize(960, 600); }
    // Replaces the whole log. The bytes are flushed when f goes out of scope, so they are on disk
    // before the caller shows or reloads the window.
    void write(const QByteArray& bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QScrollBar* bar() const { return window.rowsView()->verticalScrollBar(); }
    // The display text of each row in the model, also of the rows scrolled out of sight. Comparing
    // it with shown() tells whether the view was given the same lines as the window reports.
    QStringList screenRows() const
    {
        QStringList texts;
        const QAbstractItemModel* m = window.rowsView()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            texts << m->index(r, 0).data().toString();
        return texts;
    }
};
} // namespace

class LogWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The query is split at spaces, and a line stays when it contains every term, in any order and
    // any case. With "anna server", "Richiesta da Anna" fails for lack of "server" and "anna:
    // server ok" passes. A query without terms keeps everything. After that at most the newest
    // 3000 lines remain.
    void shown_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        const QStringList lines{"Avvio del SERVER", "server fermo", "Richiesta da Anna", "anna: server ok", "tab\there"};
        QTest::newRow("no query: all") << lines << "" << lines;
        QTest::newRow("only spaces: all") << lines << "    " << lines;
        QTest::newRow("one term, any case") << lines << "SeRvEr" << QStringList{"Avvio del SERVER", "server fermo", "anna: server ok"};
        QTest::newRow("two terms, either order") << lines << "anna server" << QStringList{"anna: server ok"};
        QTest::newRow("two terms, runs of spaces") << lines << "  server   ANNA " << QStringList{"anna: server ok"};
        QTest::newRow("every term must match") << lines << "server nessuno" << QStringList{};
        QTest::newRow("a tab belongs to the term") << lines << "tab\there" << QStringList{"tab\there"};
        QTest::newRow("tab is not a separator") << lines << "tab\tnot" << QStringList{};
        QTest::newRow("no lines") << QStringList{} << "x" << QStringList{};
        // 3500 lines are 500 too many, so the first one shown is "riga 500" and the last "riga
        // 3499".
        QTest::newRow("more than 3000: the newest 3000") << numbered(3500) << "" << numbered(3500).mid(500);
        // The limit is applied after the search. Of 6000 lines the 4000 with "b" match, and the
        // newest 3000 of those run from "b 1000" to "b 3999". Cutting first gives the same rows
        // here, but would lose old matches when the newer lines don't match, as copy() checks with
        // "riga 349".
        QTest::newRow("3000 after filtering") << (numbered(2000, "a") + numbered(4000, "b")) << "b"
                                              << numbered(4000, "b").mid(1000);
        QTest::newRow("exactly 3000") << numbered(3000) << "riga" << numbered(3000);
    }
    void shown()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        // The filter is tried first as a plain function, then through a window, so a failure shows
        // whether the rule or its connection to the view is broken.
        QCOMPARE(LogWindow::shownOf(lines, query), shown);

        Fixture f;
        f.window.setLines(lines);
        f.window.setQuery(query);
        QCOMPARE(f.window.shown(), shown);
        QCOMPARE(f.screenRows(), shown);
    }

    // The markers are case-sensitive: "ERROR" or "errore" gives the error level and "WARNING" the
    // warning level. When a line has both, the error wins wherever it stands. The level goes
    // through the table as an int and is cast back in colours().
    void colours_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("level");
        QTest::newRow("plain") << "tutto bene" << int(LogRows::Level::plain);
        QTest::newRow("ERROR") << "ERROR: porta occupata" << int(LogRows::Level::error);
        QTest::newRow("errore") << "un errore del server" << int(LogRows::Level::error);
        QTest::newRow("lower-case error is not red") << "no error here" << int(LogRows::Level::plain);
        QTest::newRow("Errore with a capital is not red") << "Errore grave" << int(LogRows::Level::plain);
        QTest::newRow("WARNING") << "WARNING: lento" << int(LogRows::Level::warning);
        QTest::newRow("lower-case warning is plain") << "warning: lento" << int(LogRows::Level::plain);
        QTest::newRow("WARNING and ERROR: red") << "WARNING then ERROR" << int(LogRows::Level::error);
        QTest::newRow("errore and WARNING: red") << "WARNING: errore" << int(LogRows::Level::error);
    }
    void colours()
    {
        QFETCH(QString, line);
        QFETCH(int, level);
        Fixture f;
        // The first row is a line without a marker, which serves as the reference: it must have no
        // colour of its own whatever the second row gets.
        f.window.setLines({QStringLiteral("prima"), line});
        const QVariant plain = f.window.rowsView()->model()->index(0, 0).data(Qt::ForegroundRole);
        const QVariant colour = f.window.rowsView()->model()->index(1, 0).data(Qt::ForegroundRole);
        QVERIFY(!plain.isValid()); // the palette's own text colour
        // Error and warning are checked as ranges of red, green and blue, so the exact shade can
        // change. Green tells the two apart: below 80 for an error, between 100 and 180 for a
        // warning.
        switch (LogRows::Level(level)) {
        case LogRows::Level::plain:
            QVERIFY(!colour.isValid());
            break;
        case LogRows::Level::error: {
            const QColor c = colour.value<QColor>();
            QVERIFY(c.red() > 200 && c.green() < 80 && c.blue() < 80);
            break;
        }
        case LogRows::Level::warning: {
            const QColor c = colour.value<QColor>();
            QVERIFY(c.red() > 200 && c.green() > 100 && c.green() < 180 && c.blue() < 40);
            break;
        }
        }
    }

    // The window reads the real file off the main thread when it is shown;
    // until then, and until the load has finished, it shows nothing.
    void loadsTheMaskedTailWhenShown()
    {
        Fixture f;
        f.write("vecchia riga tagliata\nGET /?k=SEGRETO123&lingua=it 200\nERROR qualcosa\n");
        // The spy has to exist before show() starts the load, or it could miss the signal. wait()
        // also runs the event loop, without which a result from another thread is not delivered
        // here.
        QSignalSpy loaded(&f.window, &LogWindow::loaded);
        f.window.show();
        QCOMPARE(f.window.shown(), QStringList{});
        QVERIFY(loaded.wait());
        const QString dots(3, QChar(0x2022));
        // Only the value of k is replaced, by three bullets; the name before it and the
        // "&lingua=it" after it stay readable.
        QCOMPARE(f.window.shown(), (QStringList{"vecchia riga tagliata", "GET /?k=" + dots + "&lingua=it 200", "ERROR qualcosa"}));
        QCOMPARE(f.screenRows(), f.window.shown());
    }

    // A log that does not exist yet still ends its load with loaded(), so whoever waits for the
    // signal is not left hanging, and the list is empty.
    void missingLogGivesNoRows()
    {
        Fixture f; // nothing written
        QSignalSpy loaded(&f.window, &LogWindow::loaded);
        f.window.show();
        QVERIFY(loaded.wait());
        QCOMPARE(f.window.shown(), QStringList{});
        QCOMPARE(f.window.rowsView()->model()->rowCount(), 0);
    }

    // A pipe in the log's place is not waited on: the window says what is
    // wrong instead of showing nothing, until a regular log is back.
    void logThatIsNotAFileIsNamed()
    {
        Fixture f;
        // Opening a pipe for reading blocks until somebody opens it for writing, and nobody does
        // here. A load that opened the path without care would never emit loaded().
        QCOMPARE(::mkfifo(QFile::encodeName(f.path).constData(), 0600), 0);
        QSignalSpy loaded(&f.window, &LogWindow::loaded);
        f.window.show();
        // The outcome is kept instead of being checked at once: a failed QVERIFY returns from the
        // test, and a thread still blocked on the pipe would then keep the program from ending.
        const bool done = loaded.wait(10000);
        if (!done) {
            // Let a load that waits on the pipe go, so the test can end.
            const int writer = ::open(QFile::encodeName(f.path).constData(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing succeeds only if a reader is there. It releases a
            // reader blocked in its own open, and the close that follows gives that reader the end
            // of the file.
            if (writer >= 0)
                ::close(writer);
            QThreadPool::globalInstance()->waitForDone();
        }
        QVERIFY2(done, "the load waited on the pipe");
        const QString message = QStringLiteral("Il registro %1 non è un file normale: non viene letto.").arg(f.path);
        QCOMPARE(f.window.problem(), message);
        // The label is found by its object name, so renaming it in the window breaks this test
        // even when the text on screen is right.
        auto* label = f.window.findChild<QLabel*>(QStringLiteral("problem"));
        QVERIFY(label && label->isVisible());
        QCOMPARE(label->text(), message);
        QCOMPARE(f.window.shown(), QStringList{});

        // The pipe must go first: opening its path for writing in write() would block, as nobody
        // reads from it.
        QVERIFY(QFile::remove(f.path));
        f.write("riga\n");
        // The window is already shown, so the reload is asked for directly. A good load must clear
        // the problem text and hide the label as well as bring the rows back.
        f.window.load();
        QVERIFY(loaded.wait());
        QCOMPARE(f.window.problem(), QString());
        QVERIFY(!label->isVisible());
        QCOMPARE(f.window.shown(), QStringList{"riga"});
    }

    // Reloads come from the timer only while the window is shown.
    void reloadsOnlyWhileShown()
    {
        QTemporaryDir dir;
        FakeFileViewer viewer;
        // Built without Fixture because the interval between reloads is set here, to 20 ms, which
        // makes several reloads fit in a short wait.
        LogWindow window(dir.filePath(QStringLiteral("Tivoro.log")), viewer, QStringLiteral("Mostra nella cartella"), nullptr,
                         std::chrono::milliseconds(20));
        auto* timer = window.findChild<QTimer*>();
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
        QSignalSpy loaded(&window, &LogWindow::loaded);
        window.show();
        // More than the one load of show() is needed to prove that the timer keeps firing.
        QTRY_VERIFY(loaded.count() >= 3);
        window.hide();
        QVERIFY(!timer->isActive());
        window.show();
        QVERIFY(timer->isActive());
    }

    // A key in a link reaches neither the screen nor the clipboard.
    void keysNeverShownOrCopied()
    {
        Fixture f;
        f.write("inizio\nlink http://127.0.0.1:8790/?k=SEGRETO123 e #chiave=ALTRO&t=TERZO\nfine\n");
        QSignalSpy loaded(&f.window, &LogWindow::loaded);
        f.window.show();
        QVERIFY(loaded.wait());
        QCOMPARE(f.window.shown().size(), 3);
        // One value for each masked name in the line written above: k, chiave and t.
        const QStringList secrets{"SEGRETO123", "ALTRO", "TERZO"};
        auto clean = [&](const QString& text) {
            return std::none_of(secrets.begin(), secrets.end(), [&](const QString& s) { return text.contains(s); });
        };
        for (const QString& row : f.screenRows())
            QVERIFY2(clean(row), qPrintable(row));
        // Row 1 is the one with the link. The text for editing and for the tooltip is checked too,
        // since a model can answer those roles with something else than what it displays.
        for (int role : {int(Qt::DisplayRole), int(Qt::EditRole), int(Qt::ToolTipRole)})
            QVERIFY(clean(f.window.rowsView()->model()->index(1, 0).data(role).toString()));

        f.window.copyShown();
        // Without this, an empty clipboard would pass the check for keys that follows.
        QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("link")));
        QVERIFY(clean(QApplication::clipboard()->text()));

        // Emptied so that the next checks see only what the keyboard copy puts there, and not the
        // text left by copyShown().
        QApplication::clipboard()->clear();
        f.window.rowsView()->setFocus();
        f.window.rowsView()->selectAll();
        QTest::keySequence(f.window.rowsView(), QKeySequence::Copy);
        // Three selected rows are joined by two line feeds, with none after the last.
        QCOMPARE(QApplication::clipboard()->text().count(QLatin1Char('\n')), 2);
        QVERIFY(clean(QApplication::clipboard()->text()));
    }

    // The button and copyShown() take every row shown, joined by line feeds, while selectedText()
    // takes only the selected rows. The clipboard starts with "prima" to show that copying an
    // empty window replaces the old text.
    void copy()
    {
        Fixture f;
        QApplication::clipboard()->setText(QStringLiteral("prima"));
        f.window.copyShown();
        QCOMPARE(QApplication::clipboard()->text(), QString()); // nothing shown: an empty text

        f.window.setLines(numbered(3500));
        QPushButton* copy = nullptr;
        for (auto* b : f.window.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Copia"))
                copy = b;
        QVERIFY(copy);
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), numbered(3500).mid(500).join('\n'));

        // The search picks from all the lines, also those beyond the newest 3000.
        f.window.setQuery(QStringLiteral("riga 349"));
        // Both terms must match, so every number that contains 349 counts: 349, 1349, 2349, 3349
        // and 3490 to 3499. "riga 349" was not among the rows shown before the search, which began
        // at "riga 500".
        f.window.copyShown();
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("riga 349\nriga 1349\nriga 2349\nriga 3349\nriga 3490\nriga 3491\nriga 3492\nriga 3493\n"
                                "riga 3494\nriga 3495\nriga 3496\nriga 3497\nriga 3498\nriga 3499"));

        // Part of the selection: the selected rows in order.
        f.window.setQuery({});
        auto* view = f.window.rowsView();
        // Row 5 is selected before row 2, yet the text comes in row order. With the rows starting
        // at "riga 500" these are "riga 502" and "riga 505".
        view->selectionModel()->select(view->model()->index(5, 0), QItemSelectionModel::Select);
        view->selectionModel()->select(view->model()->index(2, 0), QItemSelectionModel::Select);
        QCOMPARE(view->selectedText(), QStringLiteral("riga 502\nriga 505"));
    }

    // The view jumps to the end when following is on and the number of shown rows changes. The
    // steps build on each other: each one starts from the count and the scroll position left by
    // the one before.
    void follow()
    {
        Fixture f;
        f.window.show();
        // The scroll bar has a meaningful range only once the window has been laid out on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QVERIFY(f.window.follow());

        // The count changes from the empty start: to the last row.
        f.window.setLines(numbered(500));
        // If all the rows fitted, value and maximum would both be 0 and the next comparison would
        // prove nothing.
        QVERIFY(f.bar()->maximum() > 0);
        QCOMPARE(f.bar()->value(), f.bar()->maximum());

        // Held at 3000, the lines change but the count does not: no scroll.
        f.window.setLines(numbered(3200));
        // The count went from 500 to 3000, the limit, so the view moved to the end. From here on
        // more than 3000 lines leave the count as it is.
        QCOMPARE(f.bar()->value(), f.bar()->maximum());
        f.bar()->setValue(0);
        f.window.setLines(numbered(3300, QStringLiteral("nuova")));
        QCOMPARE(f.window.shown().size(), 3000);
        QCOMPARE(f.window.shown().last(), QStringLiteral("nuova 3299"));
        QCOMPARE(f.bar()->value(), 0);

        // A search that reduces the rows scrolls to the new last row.
        f.window.setQuery(QStringLiteral("nuova 1"));
        // The terms are "nuova" and "1", so the rows are those with a 1 anywhere in the number:
        // fewer than 3000, but still enough to need scrolling.
        QVERIFY(f.bar()->maximum() > 0);
        QCOMPARE(f.bar()->value(), f.bar()->maximum());

        // "Segui" off: the view stays where the user left it.
        f.window.setQuery({});
        // Clearing the query has just brought the count back to 3000 with following still on, so
        // the view scrolled. Following is switched off only now, and then a position away from
        // both ends is set.
        f.window.setFollow(false);
        f.bar()->setValue(100);
        f.window.setLines(numbered(800));
        QCOMPARE(f.bar()->value(), 100);

        // Turning it on does not scroll by itself; the next count change does.
        auto* box = f.window.findChild<QCheckBox*>();
        QVERIFY(box);
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(f.window.follow());
        QCOMPARE(f.bar()->value(), 100);
        // One row more than before, 801 after 800, is enough of a change to scroll.
        f.window.setLines(numbered(801));
        QCOMPARE(f.bar()->value(), f.bar()->maximum());
    }

    // On screen: errors red, warnings orange, the rest in the text colour,
    // and no key in the clear.
    void rendering()
    {
        Fixture f;
        f.write("2026-12-31 10:00:01 Tivoro Server: avviato (processo 4242)\n"
                "127.0.0.1 - - \"GET /?k=Zr8vQpSEGRETO&lingua=it HTTP/1.1\" 200 -\n"
                "WARNING separazione lenta del brano 12: 14,2 s\n"
                "ERROR il modello non risponde\n"
                "2026-12-31 10:00:07 Tivoro Server: errore all'avvio, nuovo tentativo tra 5 s\n"
                "accettato: http://127.0.0.1:8790/#chiave=ALTROSEGRETO&t=TERZO\n"
                "127.0.0.1 - - \"GET /pannello/api/stato HTTP/1.1\" 200 -\n");
        QSignalSpy loaded(&f.window, &LogWindow::loaded);
        f.window.show();
        QVERIFY(loaded.wait());
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        const QImage image = f.window.grab().toImage();
        // Comparisons add 0 or 1, so these are counts of pixels. The bounds are wider than in
        // colours(), because the smoothed edges of letters mix the text colour with the
        // background.
        int red = 0, orange = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > 180 && c.green() < 110 && c.blue() < 110;
                orange += c.red() > 180 && c.green() > 100 && c.green() < 170 && c.blue() < 60;
            }
        // Two of the lines are red, the one with "ERROR" and the one with "errore", and a single
        // one is orange, hence the lower threshold for orange.
        QVERIFY2(red > 100, qPrintable(QString::number(red)));
        QVERIFY2(orange > 50, qPrintable(QString::number(orange)));
        for (const QString& row : f.screenRows())
            QVERIFY(!row.contains(QStringLiteral("SEGRETO")) && !row.contains(QStringLiteral("TERZO")));
        // When the variable is set, the grabbed picture is also saved in that folder for a person
        // to look at. Unset or empty, nothing is written.
        const QString folder = qEnvironmentVariable("TIVORO_SCREENSHOTS");
        if (!folder.isEmpty())
            image.save(folder + QStringLiteral("/registro.png"));
    }

    // The button carries the label given to the constructor and passes the log's path to the
    // viewer exactly once. Nothing has been written to the log here, so the request does not
    // depend on the file being there.
    void barAndReveal()
    {
        Fixture f;
        QVERIFY(f.window.minimumSize().width() >= 760 && f.window.minimumSize().height() >= 480);
        QPushButton* reveal = nullptr;
        for (auto* b : f.window.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Mostra nella cartella"))
                reveal = b;
        QVERIFY(reveal);
        QTest::mouseClick(reveal, Qt::LeftButton);
        QCOMPARE(f.viewer.shownItems, QStringList{f.path});
    }
};

// Widgets and the clipboard need a full QApplication, so the variant without a GUI used by the
// other log tests will not do.
QTEST_MAIN(LogWindowTest)
#include "LogWindowTest.moc"
