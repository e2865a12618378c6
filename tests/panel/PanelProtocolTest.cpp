// The server's menu as it crosses the panel program's pipe: what goes in
// comes out whole, on one ASCII line; what is not a menu is refused whole.

#include "panel/PanelProtocol.h"

#include <QTest>

Q_DECLARE_METATYPE(MenuItem)

namespace {
MenuItem item(MenuItem::Kind kind, QString label, MenuItem::Action action = MenuItem::Action::none)
{
    MenuItem i;
    i.kind = kind;
    i.label = std::move(label);
    i.action = action;
    return i;
}
} // namespace

class PanelProtocolTest : public QObject {
    Q_OBJECT

private slots:
    void menuRoundTrip()
    {
        using K = MenuItem::Kind;
        using A = MenuItem::Action;
        QList<MenuItem> items{item(K::text, QStringLiteral("Server avviato · 3 brani")), item(K::separator, {}),
                              item(K::button, QStringLiteral("Metti in pausa"), A::pause),
                              item(K::button, QStringLiteral("Riprendi"), A::resume),
                              item(K::toggle, QStringLiteral("Attiva all'avvio"), A::toggleOpenAtLogin),
                              item(K::button, QStringLiteral("Disinstalla…"), A::uninstall),
                              item(K::button, QStringLiteral("Due\nrighe \"e\" \\ altro"), A::restart),
                              item(K::button, QStringLiteral("Esci (ferma il server)"), A::quit)};
        items[3].shown = false;
        items[4].checked = true;
        items[5].enabled = false;
        items[7].shortcut = QStringLiteral("Ctrl+Q");

        const QByteArray line = PanelProtocol::menuLine(items);
        QVERIFY(line.startsWith(PanelProtocol::menu));
        QVERIFY(!line.contains('\n'));
        for (const char c : line)
            QVERIFY(uchar(c) >= 0x20 && uchar(c) < 0x7f);
        const auto back = PanelProtocol::menuOf(line.mid(qsizetype(sizeof PanelProtocol::menu) - 1));
        QVERIFY(back);
        QCOMPARE(*back, items);
        QCOMPARE(PanelProtocol::menuOf(PanelProtocol::menuLine({}).mid(5)), std::optional<QList<MenuItem>>(QList<MenuItem>{}));
    }

    void notAMenu_data()
    {
        QTest::addColumn<QByteArray>("argument");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not base64") << QByteArray("***");
        QTest::newRow("not JSON") << QByteArray("nonjson").toBase64();
        QTest::newRow("an object") << QByteArray(R"({"kind":"button"})").toBase64();
        QTest::newRow("not an object") << QByteArray(R"([1])").toBase64();
        QTest::newRow("unknown kind") << QByteArray(R"([{"kind":"slider","label":"x","action":"none"}])").toBase64();
        QTest::newRow("unknown action")
            << QByteArray(R"([{"kind":"button","label":"x","action":"format"}])").toBase64();
        QTest::newRow("no label") << QByteArray(R"([{"kind":"button","action":"quit"}])").toBase64();
        QTest::newRow("one bad of two")
            << QByteArray(R"([{"kind":"button","label":"x","action":"quit"},{"kind":"x","label":"y","action":"quit"}])")
                   .toBase64();
    }
    void notAMenu()
    {
        QFETCH(QByteArray, argument);
        QVERIFY(!PanelProtocol::menuOf(argument));
    }

    // Every action comes back by its name, each name distinct.
    void choices()
    {
        QSet<QByteArray> lines;
        for (const auto& [action, name] : PanelProtocol::actionNames) {
            const QByteArray line = PanelProtocol::chooseLine(action);
            lines.insert(line);
            QCOMPARE(PanelProtocol::actionOf(line.mid(qsizetype(sizeof PanelProtocol::choose) - 1)), action);
        }
        QCOMPARE(lines.size(), qsizetype(std::size(PanelProtocol::actionNames)));
        QVERIFY(!PanelProtocol::actionOf("rm -rf"));
        QVERIFY(!PanelProtocol::actionOf(""));
    }
};

QTEST_GUILESS_MAIN(PanelProtocolTest)
#include "PanelProtocolTest.moc"
