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
        using Kind = MenuItem::Kind;
        using Action = MenuItem::Action;
        QList<MenuItem::Action> chosen;
        StatusView view([&](MenuItem::Action a) { chosen << a; });
        view.setItems({
            {Kind::text, "Server avviato · vm", true, false, false, {}, Action::none},
            {Kind::text, "nascosta", false, false, false, {}, Action::none},
            {Kind::separator, {}, true, true, false, {}, Action::none},
            {Kind::button, "Riavvia", true, false, false, {}, Action::restart},
            {Kind::button, "Metti in pausa", true, true, false, {}, Action::pause},
            {Kind::toggle, "Attiva all'avvio", true, true, true, {}, Action::toggleOpenAtLogin},
        });
        QCOMPARE(texts(view), QStringList({"text Server avviato · vm", "(off) Riavvia", "Metti in pausa",
                                           "Attiva all'avvio"}));
        QVERIFY(view.findChild<QCheckBox*>()->isChecked());

        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (QAbstractButton* button : view.findChildren<QAbstractButton*>())
            button->click();
        // A disabled row does nothing; the others say what they are, once
        // the click is over.
        QTRY_COMPARE(chosen, QList<MenuItem::Action>({Action::pause, Action::toggleOpenAtLogin}));

        // A new state replaces every row.
        view.setItems({{Kind::text, "Server fermo", true, false, false, {}, Action::none}});
        QCOMPARE(texts(view), QStringList{"text Server fermo"});
    }
};

QTEST_MAIN(StatusViewTest)
#include "StatusViewTest.moc"
