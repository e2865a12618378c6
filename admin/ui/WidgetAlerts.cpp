#include "ui/WidgetAlerts.h"

#include "edition/AdminEdition.h"

#include <QMessageBox>
#include <QPushButton>

int WidgetAlerts::show(const QString& message, const QString& informative, const QStringList& buttons, Style style)
{
    // Something that cannot be undone is a warning, not an error; a notice
    // with one button asks nothing.
    const QMessageBox::Icon icon = style == Style::critical ? QMessageBox::Warning
                                   : buttons.size() > 1     ? QMessageBox::Question
                                                            : QMessageBox::Information;
    QMessageBox box(icon, title.isEmpty() ? AdminEdition::name() : title, message);
    box.setInformativeText(informative);
    // A list (the uninstall's, with places and sizes) reads one item a line
    // in a wider box than a sentence needs.
    if (informative.count(u'\n') > 2)
        box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 36em; }"));
    box.setWindowModality(Qt::ApplicationModal);
    QList<QAbstractButton*> added;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        // The first button accepts; the others, like closing the box,
        // answer "not that".
        added << box.addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    }
    if (added.isEmpty())
        return -1;
    // A question about something that cannot be undone defaults to its way
    // out, as the Linux desktops' guidelines ask: a stray Return must not
    // delete anything. Every other question keeps its first button.
    QAbstractButton* preferred = style == Style::critical ? added.last() : added.first();
    box.setDefaultButton(qobject_cast<QPushButton*>(preferred));
    if (added.size() > 1)
        box.setEscapeButton(added.last());
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    return int(added.indexOf(box.clickedButton()));
}
