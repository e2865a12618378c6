/*
 * Lays the menu's items out as a column of widgets and keeps the enclosing window at exactly their
 * size. setItems() throws away the old rows and builds new ones, and each click travels back
 * through the callback given at construction. The size is fitted again after a rebuild while
 * visible, and otherwise when the view is shown.
 */
#include "ui/StatusView.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

StatusView::StatusView(std::function<void(MenuItem::Action)> chosen, QWidget* parent)
    : QWidget(parent), chosen(std::move(chosen)), rows(new QVBoxLayout(this))
{
}

QSize StatusView::sizeHint() const
{
    // Wrapped labels grow taller as the width shrinks, so the height is asked for the final width:
    // a hint of 280 becomes 320, and the rows are measured at 320.
    const int width = std::max(320, QWidget::sizeHint().width());
    const int height = rows->hasHeightForWidth() ? rows->totalHeightForWidth(width) : QWidget::sizeHint().height();
    return {width, height};
}

void StatusView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitWindow();
}

void StatusView::fitWindow()
{
    QWidget* frame = window();
    // Activating the layout makes it take in the rows just replaced; otherwise the size hint could
    // still be that of the old ones.
    if (frame->layout())
        frame->layout()->activate();
    frame->setFixedSize(frame->sizeHint());
}

void StatusView::setItems(const QList<MenuItem>& items)
{
    if (items == shown)
        return;
    shown = items;
    // takeAt() hands over the layout item, and deleting that does not delete its widget, so both
    // are deleted.
    while (QLayoutItem* old = rows->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    const auto choose = [this](MenuItem::Action what) {
        // Queued, as in the menu: the button that is being clicked may go
        // with the rendering that the action brings.
        QTimer::singleShot(0, this, [this, what] { chosen(what); });
    };
    for (const MenuItem& item : items) {
        // A hidden item gets no row but stays in the list that items() returns.
        if (!item.shown)
            continue;
        switch (item.kind) {
        case MenuItem::Kind::separator: {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            rows->addWidget(line);
            break;
        }
        case MenuItem::Kind::text: {
            auto* label = new QLabel(item.label, this);
            label->setWordWrap(true);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            rows->addWidget(label);
            break;
        }
        case MenuItem::Kind::toggle: {
            auto* box = new QCheckBox(item.label, this);
            box->setChecked(item.checked);
            box->setEnabled(item.enabled);
            // Copied out of the item, because the connection outlives this loop and the caller's
            // list.
            const MenuItem::Action what = item.action;
            // clicked comes only from the user, whereas toggled would also answer a setChecked()
            // made in code.
            connect(box, &QCheckBox::clicked, this, [choose, what] { choose(what); });
            rows->addWidget(box);
            break;
        }
        case MenuItem::Kind::button: {
            auto* button = new QPushButton(item.label, this);
            button->setEnabled(item.enabled);
            button->setAutoDefault(false);
            if (!item.shortcut.isEmpty())
                button->setToolTip(QKeySequence(item.shortcut, QKeySequence::PortableText)
                                       .toString(QKeySequence::NativeText));
            const MenuItem::Action what = item.action;
            connect(button, &QPushButton::clicked, this, [choose, what] { choose(what); });
            rows->addWidget(button);
            break;
        }
        }
    }
    // A view not yet visible is left to showEvent().
    if (isVisible())
        fitWindow();
}
