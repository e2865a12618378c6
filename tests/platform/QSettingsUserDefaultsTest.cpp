/*
 * Points the configuration folder at a temporary one, writes settings through one store and reads
 * them back through another, then checks that removeAll() clears both the values and what they
 * left on disk.
 */
#include "platform/linux/QSettingsUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// The settings in their real INI file, in a configuration folder of the
// test's own.
class QSettingsUserDefaultsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    }

    void valuesSurviveAndGoWithTheStore()
    {
        const QString folder = dir.path() + "/Tivoro";
        {
            // The inner scope ends this store before the file is looked for, so the reads below go
            // through a second store that was never given the values.
            QSettingsUserDefaults defaults;
            defaults.setBoolean("primoAvvioFatto", true);
            defaults.setString("porta", "8765");
        }
        QVERIFY(QFileInfo::exists(folder + "/TivoroAdmin.conf"));
        QSettingsUserDefaults defaults;
        QVERIFY(defaults.boolean("primoAvvioFatto"));
        QCOMPARE(defaults.integer("porta"), 8765);

        defaults.removeAll();
        QVERIFY(!defaults.boolean("primoAvvioFatto"));
        QVERIFY(!defaults.string("porta"));
        QVERIFY(!QFileInfo::exists(folder + "/TivoroAdmin.conf"));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Something else in the folder keeps it; only the settings go.
    void aForeignFileKeepsTheFolder()
    {
        const QString folder = dir.path() + "/Tivoro";
        QSettingsUserDefaults defaults;
        // QFile::open() creates no folders, so the foreign file can be opened below only if this
        // call has already put the folder on disk.
        defaults.setBoolean("inPausa", true);
        QFile other(folder + "/altro.txt");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        defaults.removeAll();
        QVERIFY(!QFileInfo::exists(folder + "/TivoroAdmin.conf"));
        QVERIFY(QFileInfo::exists(folder + "/altro.txt"));
    }
};

QTEST_GUILESS_MAIN(QSettingsUserDefaultsTest)
#include "QSettingsUserDefaultsTest.moc"
