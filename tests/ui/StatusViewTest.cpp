/*
 * Feeds a StatusView lists of menu items, flattens its child widgets to strings to compare the
 * rows, then clicks its buttons and checks which actions reach the callback.
 */
#include "ui/StatusView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

// The status window's rows from the menu's items, and what a click does.
class StatusViewTest : public QObject {
    Q_OBJECT

    static QStringList texts(const QWidget& view)
    {
        QStringList lines;
        // Direct children only, in the order the view holds them; an object that is neither label
        // nor button, such as a layout, adds no line.
        for (const QObject* child : view.children()) {
            if (const auto* label = qobject_cast<const QLabel*>(child))
                lines << "text " + label->text();
            else if (const auto* button = qobject_cast<const QAbstractButton*>(child))
                lines << QString(button->isEnabled() ? "" : "(off) ") + button->text();
        }
        return lines;
    }

private slots:
    void rowsFollowTheItems()
    {
        using Action = MenuItem::Action;
        QList<MenuItem::Action> chosen;
        // The callback holds chosen by reference, so chosen is declared first and outlives the
        // view.
        StatusView view([&](MenuItem::Action a) { chosen << a; });
        view.setItems({
            MenuItem::line("Server avviato · vm"),
            MenuItem::line("nascosta").shownIf(false),
            MenuItem::separator(),
            MenuItem::button("Riavvia", Action::restart).enabledIf(false),
            MenuItem::button("Metti in pausa", Action::pause),
            MenuItem::toggle("Attiva all'avvio", true, Action::toggleOpenAtLogin),
        });
        // Six items give four lines: the hidden line and the separator leave none.
        QCOMPARE(texts(view), QStringList({"text Server avviato · vm", "(off) Riavvia", "Metti in pausa",
                                           "Attiva all'avvio"}));
        QVERIFY(view.findChild<QCheckBox*>()->isChecked());

        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // click() ignores a disabled button, so three clicks yield two actions.
        for (QAbstractButton* button : view.findChildren<QAbstractButton*>())
            button->click();
        // A disabled row does nothing; the others say what they are, once
        // the click is over.
        QTRY_COMPARE(chosen, QList<MenuItem::Action>({Action::pause, Action::toggleOpenAtLogin}));

        // A new state replaces every row.
        view.setItems({MenuItem::line("Server fermo")});
        // Compared without running the event loop, so old rows still awaiting deleteLater() would
        // show up here.
        QCOMPARE(texts(view), QStringList{"text Server fermo"});
    }
};

QTEST_MAIN(StatusViewTest)
#include "StatusViewTest.moc"
