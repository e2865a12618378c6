/*
 * Checks how LocalPort::fromDefaults turns the stored "porta" value into a port, first on a fake
 * store, then on a real settings file. Qt Test runs initTestCase before the other slots, so the
 * temporary file it writes is there when realSettingsStore reads and changes it. The rule rows
 * never touch that file.
 */
#include "platform/fake/FakeUserDefaults.h"
#include "platform/linux/QSettingsUserDefaults.h"
#include "supervision/LocalPort.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class LocalPortTest : public QObject {
    Q_OBJECT

    QTemporaryDir config;

private slots:
    void initTestCase()
    {
        // Qt settles where the settings live on first use, so the folder is
        // set before anything reads them.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QDir().mkpath(config.path() + "/Tivoro");
        QFile file(config.path() + "/Tivoro/TivoroAdmin.conf");
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The spaces around 9001 must not matter: realSettingsStore expects 9001, not the fallback
        // 8790.
        file.write("[General]\nporta= 9001 \nsupporto=/tmp/prova\ninPausa=true\n");
    }

    void rule_data()
    {
        QTest::addColumn<QVariant>("porta");
        QTest::addColumn<qint64>("port");
        // 8790 is the fallback for an absent or unusable value: 70000 gives 8790, while 65535 is
        // still kept.
        QTest::newRow("missing") << QVariant() << qint64(8790);
        QTest::newRow("a port") << QVariant("9000") << qint64(9000);
        QTest::newRow("zero") << QVariant(0) << qint64(8790);
        QTest::newRow("negative") << QVariant(-4) << qint64(8790);
        QTest::newRow("not a number") << QVariant("ottomila") << qint64(8790);
        QTest::newRow("beyond TCP ports") << QVariant(70000) << qint64(8790);
        QTest::newRow("highest port") << QVariant(65535) << qint64(65535);
    }
    void rule()
    {
        QFETCH(QVariant, porta);
        QFETCH(qint64, port);
        FakeUserDefaults defaults;
        // The invalid QVariant of the "missing" row leaves the key out altogether.
        if (porta.isValid())
            defaults.values.insert("porta", porta);
        QCOMPARE(LocalPort::fromDefaults(defaults), port);
    }

    // The settings file as a person may have written it by hand.
    void realSettingsStore()
    {
        QSettingsUserDefaults defaults;
        QCOMPARE(LocalPort::fromDefaults(defaults), qint64(9001));
        QCOMPARE(defaults.string("supporto"), std::optional<QString>("/tmp/prova"));
        QVERIFY(defaults.boolean("inPausa"));
        // A key absent from the file gives an empty optional as a string and false as a boolean.
        QVERIFY(!defaults.string("primoAvvioFatto"));
        QVERIFY(!defaults.boolean("primoAvvioFatto"));

        defaults.setBoolean("primoAvvioFatto", true);
        defaults.remove("inPausa");
        QSettingsUserDefaults again;
        QVERIFY(again.boolean("primoAvvioFatto"));
        QVERIFY(!again.boolean("inPausa"));
        // Both settings objects are still alive here, so the change must reach the disk without
        // waiting for their destruction.
        QFile file(config.path() + "/Tivoro/TivoroAdmin.conf");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("primoAvvioFatto=true"));
    }
};

QTEST_GUILESS_MAIN(LocalPortTest)
#include "LocalPortTest.moc"
