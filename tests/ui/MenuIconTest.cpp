#include "ui/MenuIcon.h"

#include <QGuiApplication>
#include <QTest>

Q_DECLARE_METATYPE(ServerStatus::Phase)

namespace {
using Phase = ServerStatus::Phase;

// The pixel under a point given in points.
QColor at(const QImage& image, QPointF points)
{
    const qreal s = image.devicePixelRatio();
    return image.pixelColor(int(points.x() * s), int(points.y() * s));
}

bool near(const QColor& a, const QColor& b, int slack = 3)
{
    return std::abs(a.red() - b.red()) <= slack && std::abs(a.green() - b.green()) <= slack &&
           std::abs(a.blue() - b.blue()) <= slack && std::abs(a.alpha() - b.alpha()) <= slack;
}
} // namespace

class MenuIconTest : public QObject {
    Q_OBJECT

private slots:
    void dotAndRing_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QColor>("dot");
        for (const qreal scale : {1.0, 2.0}) {
            const QByteArray x = scale == 1.0 ? " 1x" : " 2x";
            QTest::newRow("not installed" + x) << Phase::notInstalled << scale << QColor(255, 59, 48);
            QTest::newRow("stopped" + x) << Phase::stopped << scale << QColor(255, 59, 48);
            QTest::newRow("starting" + x) << Phase::starting << scale << QColor(255, 204, 0);
            QTest::newRow("running" + x) << Phase::running << scale << QColor(52, 199, 89);
        }
    }
    void dotAndRing()
    {
        QFETCH(Phase, phase);
        QFETCH(qreal, scale);
        QFETCH(QColor, dot);
        for (const bool busy : {false, true}) {
            const QImage icon = MenuIcon::image(phase, busy, scale);
            // A 16-point symbol: 20 by 18 points.
            QCOMPARE(MenuIcon::pointSize(icon), QSizeF(20, 18));
            QCOMPARE(icon.size(), QSize(int(20 * scale), int(18 * scale)));
            // The dot spans x 12..19 and y 10..17: 1 point from the right
            // and bottom edges.
            QVERIFY(near(at(icon, {15.5, 13.5}), dot));
            // Its rim, darker than the dot, so that a yellow or green dot
            // stands out on a light panel too.
            const QColor rim = at(icon, {12.3, 13.5});
            QVERIFY2(rim.lightness() < dot.lightness() - 20 && rim.alpha() > 160, qPrintable(rim.name()));
            // Its ring, between dot and symbol, is cut out: the tray's own
            // background shows there, light or dark.
            QVERIFY(at(icon, {11.25, 13.5}).alpha() < 40);
            QVERIFY(at(icon, {15.5, 9.25}).alpha() < 40);
            // Outside the ring: nothing drawn at the icon's corner.
            QCOMPARE(at(icon, {19.5, 0.5}).alpha(), 0);
        }
    }

    void outlineOrFilled()
    {
        const QColor orange = MenuIcon::orange();
        QCOMPARE(orange, QColor::fromRgbF(0.95f, 0.55f, 0.12f));
        for (const qreal scale : {1.0, 2.0}) {
            const QImage idle = MenuIcon::image(Phase::running, false, scale);
            const QImage busy = MenuIcon::image(Phase::running, true, scale);
            // The circle's edge on the left is orange in both.
            QVERIFY(near(at(idle, {0.9, 8}), orange, 60));
            QVERIFY(near(at(busy, {0.9, 8}), orange, 60));
            // Between the circle and the sign: empty in the outline, the
            // disc in the filled one; the sign's crossing is cut out of it.
            QCOMPARE(at(idle, {3.5, 3.5 + 2}).alpha(), 0);
            QVERIFY(near(at(busy, {3.5, 3.5 + 2}), orange, 2));
            QVERIFY(near(at(idle, {8 - 1.7, 8 - 1.7}), orange, 80));
            QVERIFY(at(busy, {8 - 1.7, 8 - 1.7}).alpha() < 60);
        }
        // A negative count of jobs is not "busy".
        QCOMPARE(MenuIcon::forWorking(Phase::running, -3, 2.0), MenuIcon::image(Phase::running, false, 2.0));
        QCOMPARE(MenuIcon::forWorking(Phase::running, 0, 2.0), MenuIcon::image(Phase::running, false, 2.0));
        QCOMPARE(MenuIcon::forWorking(Phase::running, 3, 2.0), MenuIcon::image(Phase::running, true, 2.0));
    }

    void withoutSymbol()
    {
        const QImage icon = MenuIcon::compose(QImage(), Phase::running, 2.0);
        QCOMPARE(MenuIcon::pointSize(icon), QSizeF(4, 18));
        QCOMPARE(icon.size(), QSize(8, 36));
        // The dot still sits 1 point from the bottom; it reaches past the
        // narrow icon's left edge.
        QVERIFY(near(at(icon, {1.5, 13.5}), QColor(52, 199, 89)));
    }

    // Drawn at each scale, not scaled up: the soft fringe of partly
    // covered pixels around the strokes is half as wide at 2x as in the 1x
    // image enlarged.
    void sharpAtTwice()
    {
        const QImage one = MenuIcon::image(Phase::stopped, false, 1.0);
        const QImage two = MenuIcon::image(Phase::stopped, false, 2.0);
        QCOMPARE(two.size(), one.size() * 2);
        QCOMPARE(MenuIcon::pointSize(two), MenuIcon::pointSize(one));
        const auto fringe = [](const QImage& image) {
            int soft = 0, drawn = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const int alpha = image.pixelColor(x, y).alpha();
                    drawn += alpha > 0;
                    soft += alpha > 0 && alpha < 224;
                }
            return double(soft) / double(drawn);
        };
        const double sharp = fringe(two);
        const double enlarged = fringe(one.scaled(one.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        QVERIFY2(sharp < 0.75 * enlarged, qPrintable(QStringLiteral("%1 vs %2").arg(sharp).arg(enlarged)));
    }
};

QTEST_MAIN(MenuIconTest)
#include "MenuIconTest.moc"
