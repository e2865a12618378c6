/*
 * The menu is emptied and filled again in list order, so nothing of an earlier rendering stays.
 * Hidden items are skipped, and only items with an action get a connection.
 */
#include "menu/MenuRenderer.h"

#include <QMenu>
#include <QPointer>
#include <QTimer>

void MenuRenderer::render(QMenu& menu, const QList<MenuItem>& items,
                          const std::function<void(MenuItem::Action)>& chosen)
{
    menu.clear();
    for (const MenuItem& item : items) {
        if (!item.shown)
            continue;
        if (item.kind == MenuItem::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(item.label);
        // A text line stays disabled even if its enabled flag is set.
        action->setEnabled(item.kind != MenuItem::Kind::text && item.enabled);
        if (item.kind == MenuItem::Kind::toggle) {
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
        if (!item.shortcut.isEmpty())
            action->setShortcut(QKeySequence(item.shortcut, QKeySequence::PortableText));
        if (item.action == MenuItem::Action::none)
            continue;
        // The action and the callback are captured by copy, since the item list and the reference
        // may be gone when the user chooses.
        const MenuItem::Action what = item.action;
        QObject::connect(action, &QAction::triggered, &menu, [chosen, what] {
            // Queued: the action that is being triggered may go with the
            // next rendering.
            QTimer::singleShot(0, [chosen, what] { chosen(what); });
        });
    }
}
