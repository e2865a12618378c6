#include "ui/WidgetAlerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(Alerts::Style)

// The real message box, answered by a key as a person would: Return
// chooses the default button, Escape the way out.
class WidgetAlertsTest : public QObject {
    Q_OBJECT

    // Presses key in the alert once it is up and returns what ask() chose;
    // the box's icon goes to icon.
    static int answerWith(Qt::Key key, Alerts::Style style, const QStringList& buttons, int* icon = nullptr)
    {
        QTimer press;
        press.setInterval(10);
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                press.stop();
                if (icon)
                    *icon = int(box->icon());
                QTest::keyClick(box, key);
            }
        });
        press.start();
        WidgetAlerts alerts;
        return alerts.ask(QStringLiteral("Domanda?"), QStringLiteral("Spiegazione."), buttons, style);
    }

private slots:
    void defaultButton_data()
    {
        QTest::addColumn<Alerts::Style>("style");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("chosen");
        // Something that cannot be undone is never what a stray Return does.
        QTest::newRow("critical, Return") << Alerts::Style::critical << int(Qt::Key_Return) << 1;
        QTest::newRow("critical, Escape") << Alerts::Style::critical << int(Qt::Key_Escape) << 1;
        QTest::newRow("question, Return") << Alerts::Style::informational << int(Qt::Key_Return) << 0;
        QTest::newRow("question, Escape") << Alerts::Style::informational << int(Qt::Key_Escape) << 1;
    }
    void defaultButton()
    {
        QFETCH(Alerts::Style, style);
        QFETCH(int, key);
        QTEST(answerWith(Qt::Key(key), style, {QStringLiteral("Cancella i dati"), QStringLiteral("Annulla")}), "chosen");
    }

    void icon_data()
    {
        QTest::addColumn<Alerts::Style>("style");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("icon");
        const QStringList two{QStringLiteral("Cancella i dati"), QStringLiteral("Annulla")};
        // What cannot be undone warns; it is no error.
        QTest::newRow("critical") << Alerts::Style::critical << two << int(QMessageBox::Warning);
        QTest::newRow("question") << Alerts::Style::informational << two << int(QMessageBox::Question);
        QTest::newRow("notice") << Alerts::Style::informational << QStringList{QStringLiteral("OK")}
                                << int(QMessageBox::Information);
    }
    void icon()
    {
        QFETCH(Alerts::Style, style);
        QFETCH(QStringList, buttons);
        int shown = -1;
        answerWith(Qt::Key_Escape, style, buttons, &shown);
        QTEST(shown, "icon");
    }

    void openWhileAsking()
    {
        WidgetAlerts alerts;
        bool openMeanwhile = false;
        QTimer::singleShot(0, [&] {
            openMeanwhile = alerts.questionOpen();
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                QTest::keyClick(box, Qt::Key_Escape);
        });
        alerts.ask(QStringLiteral("Domanda?"), {}, {QStringLiteral("Sì"), QStringLiteral("No")});
        QVERIFY(openMeanwhile);
        QVERIFY(!alerts.questionOpen());
    }
};

QTEST_MAIN(WidgetAlertsTest)
#include "WidgetAlertsTest.moc"
