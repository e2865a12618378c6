#include "ui/WidgetAlerts.h"

#include "edition/AdminEdition.h"

#include <QMessageBox>
#include <QPushButton>

int WidgetAlerts::ask(const QString& message, const QString& informative, const QStringList& buttons, Style style)
{
    QMessageBox box(style == Style::critical ? QMessageBox::Critical : QMessageBox::Question, AdminEdition::name(),
                    message);
    box.setInformativeText(informative);
    box.setWindowModality(Qt::ApplicationModal);
    QList<QAbstractButton*> added;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        // The first button accepts; the others, like closing the box,
        // answer "not that".
        added << box.addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    }
    if (added.isEmpty())
        return -1;
    box.setDefaultButton(qobject_cast<QPushButton*>(added.first()));
    if (added.size() > 1)
        box.setEscapeButton(added.last());
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    return int(added.indexOf(box.clickedButton()));
}
