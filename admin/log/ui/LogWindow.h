#pragma once

#include <QStringList>
#include <QWidget>

#include <chrono>

class FileViewer;
class LogRows;
class LogRowsView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class ElidedPathLabel;

// The content of the "registro" window: the newest lines of the server
// log with access keys masked, reloaded every two seconds while the window
// is shown, filtered by the search field, coloured by level, kept at the
// end of the log while "Segui" is on. Nothing of it is stored: a new
// window starts empty, with no search and "Segui" on.
class LogWindow : public QWidget {
    Q_OBJECT

public:
    // How many rows are shown at most: the newest ones.
    static constexpr qsizetype maxRows = 3000;

    // logPath is read, never written; fileViewer reveals it, from the
    // button labelled revealLabel (the desktop's words for it).
    LogWindow(QString logPath, FileViewer& fileViewer, const QString& revealLabel, QWidget* parent = nullptr,
              std::chrono::milliseconds reloadInterval = std::chrono::seconds(2));

    // The lines to show: the query lower-cased and split at spaces (runs of
    // spaces count as one, tabs belong to a term), the lines whose
    // lower-cased text holds every term, the newest maxRows of them.
    static QStringList shownOf(const QStringList& lines, const QString& query);

    const QStringList& lines() const { return loadedLines; }
    QStringList shown() const;
    QString query() const;
    void setQuery(const QString& query);
    bool follow() const;
    void setFollow(bool follow);
    const QString& logPath() const { return path; }

    // Starts a reload of the lines off the main thread and returns at once.
    // Loads are not serialised: the one that finishes last decides.
    void load();
    // What a finished load does on the main thread. problem: why the log
    // could not be read (empty when it could, or when there is none yet),
    // shown above the rows until a load reads it again.
    void setLines(QStringList lines, const QString& problem = QString());
    QString problem() const;

    // "Copia": what is shown, joined by line feeds (empty when nothing is).
    void copyShown();
    // The reveal button ("Mostra nella cartella" on Linux).
    void revealLog();

    LogRowsView* rowsView() const { return view; }

signals:
    // After each finished load has been applied.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();

    QString path;
    FileViewer& viewer;
    QStringList loadedLines;
    qsizetype shownCount = 0;

    LogRows* rows = nullptr;
    LogRowsView* view = nullptr;
    QLineEdit* search = nullptr;
    QLabel* problemLabel = nullptr;
    QCheckBox* followBox = nullptr;
    ElidedPathLabel* pathLabel = nullptr;
    QTimer* timer = nullptr;
};
