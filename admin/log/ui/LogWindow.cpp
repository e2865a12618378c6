/*
 * Log lines pass through two stages: load() reads the end of the file on a worker thread and hands
 * it to setLines(), which keeps it unfiltered, and render() filters that list into the row model.
 * A change in the search field runs render() alone, so it needs no new read. A timer repeats
 * load() from showEvent() until hideEvent(). render() also decides the scroll position, by
 * comparing the new row count with the one it last stored.
 */
#include "log/ui/LogWindow.h"

#include "log/ServerLog.h"
#include "log/ui/ElidedPathLabel.h"
#include "log/ui/LogRows.h"
#include "log/ui/LogRowsView.h"
#include "platform/FileViewer.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {
// The floor of 7 points catches small fonts: 10 becomes 8.5, but 8 would become 6.8 and gets 7. A
// font sized in pixels reports -1 as its point size and gets 7 too.
QFont captionFont(QFont font)
{
    // The caption style is about four fifths of the body text.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.85));
    return font;
}
} // namespace

LogWindow::LogWindow(QString logPath, FileViewer& fileViewer, const QString& revealLabel, QWidget* parent,
                     std::chrono::milliseconds reloadInterval)
    : QWidget(parent), path(std::move(logPath)), viewer(fileViewer)
{
    setMinimumSize(760, 480);

    search = new QLineEdit(this);
    search->setPlaceholderText(tr("Cerca nel registro"));
    search->setClearButtonEnabled(true);
    search->setAccessibleName(tr("Cerca nel registro"));

    // Why the log cannot be read, when it cannot: in place of rows that
    // would only say nothing.
    problemLabel = new QLabel(this);
    problemLabel->setObjectName(QStringLiteral("problem"));
    problemLabel->setWordWrap(true);
    // Characters that look like markup in the message are shown as they are.
    problemLabel->setTextFormat(Qt::PlainText);
    problemLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette warning = problemLabel->palette();
    warning.setColor(QPalette::WindowText, QColor(0xb0, 0x20, 0x20));
    problemLabel->setPalette(warning);
    problemLabel->hide();

    rows = new LogRows(this);
    view = new LogRowsView(this);
    view->setModel(rows);
    view->setFont(captionFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)));
    view->setSpacing(0);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    pathLabel = new ElidedPathLabel(path, this);
    pathLabel->setFont(captionFont(pathLabel->font()));
    QPalette secondary = pathLabel->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    pathLabel->setPalette(secondary);

    followBox = new QCheckBox(tr("Segui"), this);
    followBox->setChecked(true);
    auto* copy = new QPushButton(tr("Copia"), this);
    auto* reveal = new QPushButton(revealLabel, this);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 8, 8, 0);
    top->addWidget(search);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    bar->addWidget(pathLabel, 1);
    bar->addWidget(followBox);
    bar->addWidget(copy);
    bar->addWidget(reveal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(top);
    auto* rowsBox = new QVBoxLayout;
    rowsBox->setContentsMargins(8, 8, 8, 8);
    rowsBox->addWidget(problemLabel);
    rowsBox->addWidget(view);
    column->addLayout(rowsBox, 1);
    column->addWidget(divider);
    column->addLayout(bar);

    connect(search, &QLineEdit::textChanged, this, &LogWindow::render);
    connect(copy, &QPushButton::clicked, this, &LogWindow::copyShown);
    connect(reveal, &QPushButton::clicked, this, &LogWindow::revealLog);

    // Only set up here: showEvent() starts it, so a window that was never shown reads nothing by
    // itself.
    timer = new QTimer(this);
    timer->setInterval(reloadInterval);
    connect(timer, &QTimer::timeout, this, &LogWindow::load);
}

QStringList LogWindow::shownOf(const QStringList& lines, const QString& query)
{
    // Terms match in any order and inside words: "GET  err" becomes "get" and "err", and keeps the
    // line "Error 5 on GET /x".
    const QStringList terms = query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList kept;
    if (terms.isEmpty()) {
        kept = lines;
    } else {
        for (const QString& line : lines) {
            const QString lower = line.toLower();
            if (std::all_of(terms.begin(), terms.end(), [&](const QString& t) { return lower.contains(t); }))
                kept << line;
        }
    }
    // The cut follows the filter, so old matches are not lost to newer lines that do not match.
    // With 3200 matches the first 200 are dropped.
    if (kept.size() > maxRows)
        kept = kept.mid(kept.size() - maxRows);
    return kept;
}

QStringList LogWindow::shown() const
{
    return rows->rows();
}

QString LogWindow::query() const
{
    return search->text();
}

void LogWindow::setQuery(const QString& query)
{
    // A changed text emits textChanged, which runs render(); the same text again does nothing.
    search->setText(query);
}

bool LogWindow::follow() const
{
    return followBox->isChecked();
}

void LogWindow::setFollow(bool follow)
{
    // Turning it on does not scroll by itself: the next change in the
    // number of shown rows does.
    followBox->setChecked(follow);
}

void LogWindow::load()
{
    // The lines and the problem travel together, so that setLines() applies both from the same
    // read.
    struct Tail {
        QStringList lines;
        QString problem;
    };
    auto* watcher = new QFutureWatcher<Tail>(this);
    // Connected before setFuture(), so that a task which ends at once is still noticed. The
    // watcher is a child of the window and goes with it if the window is closed first.
    connect(watcher, &QFutureWatcher<Tail>::finished, this, [this, watcher] {
        Tail tail = watcher->result();
        setLines(std::move(tail.lines), tail.problem);
        // Deleted later because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        emit loaded();
    });
    // The task gets a copy of the path and nothing of this window: a
    // window closed meanwhile only loses the result.
    watcher->setFuture(QtConcurrent::run([file = path] {
        Tail tail;
        tail.lines = ServerLog::tail(file, ServerLog::windowBytes, &tail.problem);
        return tail;
    }));
}

void LogWindow::setLines(QStringList lines, const QString& problem)
{
    loadedLines = std::move(lines);
    problemLabel->setText(problem);
    problemLabel->setVisible(!problem.isEmpty());
    render();
}

QString LogWindow::problem() const
{
    return problemLabel->text();
}

void LogWindow::render()
{
    QScrollBar* bar = view->verticalScrollBar();
    // Read before setRows(), because the model reset makes the view drop its layout and can move
    // the bar.
    const int kept = bar->value();
    // Equal rows leave before anything is touched, so a reload of a quiet log keeps the selection,
    // an open row editor and the scroll position.
    if (!rows->setRows(shownOf(loadedLines, search->text())))
        return;
    // Rows are laid out now rather than at the next turn of the event loop,
    // so that the scroll position can be set against the new rows.
    view->doItemsLayout();
    const qsizetype count = rows->rows().size();
    // With "Segui" on, going from 120 to 125 rows scrolls to the end, and so does a search that
    // narrows 125 to 8. Otherwise the old position is restored; the bar limits it to its new range
    // when the list got shorter.
    if (count != shownCount && follow() && count > 0)
        view->scrollToBottom();
    else
        bar->setValue(kept); // the view stays where the user left it
    shownCount = count;
}

void LogWindow::copyShown()
{
    // Takes all the filtered rows, whatever is selected in the view; the view's own copy command
    // takes the selection.
    QApplication::clipboard()->setText(shown().join(QLatin1Char('\n')));
}

void LogWindow::revealLog()
{
    viewer.showItem(path);
}

void LogWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored, and change nothing here. The direct load() fills the rows at once, as the timer
    // first fires only after a whole interval.
    if (!event->spontaneous()) {
        load();
        timer->start();
    }
}

void LogWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A load already under way is not cancelled: its result is still applied to the hidden window.
    if (!event->spontaneous())
        timer->stop();
}
