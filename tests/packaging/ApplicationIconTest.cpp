#include "platform/linux/icon/ApplicationIcon.h"

#include <QGuiApplication>
#include <QImage>
#include <QTest>

// The windows' icon: every size of the hicolor theme is built in, and each
// shows the orange ring of the number sign in a circle, on a clear ground.
class ApplicationIconTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No theme on the test machine holds the icon: the built-in one shows.
        QIcon::setThemeSearchPaths({});
    }

    void everySizeIsTheOrangeRing_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : ApplicationIcon::builtInSizes())
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void everySizeIsTheOrangeRing()
    {
        QFETCH(int, size);
        const QIcon icon = ApplicationIcon::icon();
        QVERIFY(!icon.isNull());
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), "size not built in");
        const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(size, size));

        // The ring crosses the middle of the left edge; the drawing's colour
        // is the status icon's orange (0.95, 0.55, 0.12).
        const QColor ring = image.pixelColor(qMax(1, size * 7 / 100), size / 2);
        QVERIFY2(ring.alpha() > 100, qPrintable(QString("alpha %1").arg(ring.alpha())));
        QVERIFY2(qAbs(ring.red() - 242) < 16 && qAbs(ring.green() - 140) < 16 && qAbs(ring.blue() - 31) < 16,
                 qPrintable(ring.name()));
        // The corners lie outside the circle and stay clear.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(size - 1, size - 1).alpha(), 0);
    }

    void theSizesOfTheThemeAreThere()
    {
        QCOMPARE(ApplicationIcon::builtInSizes(), (QList<int>{16, 22, 24, 32, 48, 64, 128, 256}));
    }
};

QTEST_MAIN(ApplicationIconTest)
#include "ApplicationIconTest.moc"
