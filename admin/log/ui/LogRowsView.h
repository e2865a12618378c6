#pragma once

#include <QListView>

// The list of log rows: whole rows are selected with the mouse and the
// keyboard and copied with the copy shortcut or the context menu; a double
// click opens the row as read-only text, to select a part of it.
class LogRowsView : public QListView {
    Q_OBJECT

public:
    explicit LogRowsView(QWidget* parent = nullptr);

    // The selected rows in their order, joined by line feeds.
    QString selectedText() const;
    void copySelection() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};
