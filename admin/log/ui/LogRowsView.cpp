/*
 * Selected rows become text by being sorted by row number and joined, and the copy key and the
 * context menu both go through copySelection(), so they give the same clipboard text. A double
 * click opens an editor from the delegate below, which is read-only and drops what the view
 * commits from it.
 */
#include "log/ui/LogRowsView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {
class ReadOnlyRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        auto* field = new QLineEdit(parent);
        field->setReadOnly(true);
        field->setFrame(false);
        field->setFont(option.font);
        // The field does not read the model's roles by itself, so the level colour is carried
        // over; a plain row gives an invalid value and keeps the default.
        const QVariant colour = index.data(Qt::ForegroundRole);
        if (colour.isValid()) {
            QPalette p = field->palette();
            p.setColor(QPalette::Text, colour.value<QColor>());
            field->setPalette(p);
        }
        return field;
    }
    // The view commits an editor when it closes; the empty body keeps that from reaching the
    // model.
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
};
} // namespace

LogRowsView::LogRowsView(QWidget* parent) : QListView(parent)
{
    setUniformItemSizes(true); // only the visible rows are laid out
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked);
    setItemDelegate(new ReadOnlyRowDelegate(this));
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
}

QString LogRowsView::selectedText() const
{
    QModelIndexList picked = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList{};
    // The selection comes in no promised order: rows picked as 7, 2, 5 are copied as 2, 5, 7.
    std::sort(picked.begin(), picked.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList texts;
    for (const QModelIndex& index : picked)
        texts << index.data(Qt::DisplayRole).toString();
    return texts.join(QLatin1Char('\n'));
}

void LogRowsView::copySelection() const
{
    // Without a selection the clipboard keeps what it held.
    if (selectionModel() && selectionModel()->hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void LogRowsView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copySelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void LogRowsView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("Copia"), this, &LogRowsView::copySelection);
    // The action lives only as long as this menu; at other times keyPressEvent() handles the key.
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(selectionModel() && selectionModel()->hasSelection());
    menu.addAction(tr("Seleziona tutto"), this, &QAbstractItemView::selectAll);
    menu.exec(event->globalPos());
}
