#include "platform/linux/DpkgPackage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Whether dpkg lists a file as the package's, read from a database folder
// laid out as dpkg keeps it, and from this machine's own database.
class DpkgPackageTest : public QObject {
    Q_OBJECT

    QTemporaryDir database;

    void writeList(const QString& name, const QByteArray& paths)
    {
        QDir().mkpath(database.path() + "/info");
        QFile list(database.path() + "/info/" + name);
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(paths);
    }

private slots:
    void initTestCase()
    {
        writeList("tivoro.list", "/.\n/usr\n/usr/bin\n/usr/bin/TivoroAdmin\n/usr/lib/tivoro\n"
                                 "/usr/lib/tivoro/TivoroAdmin\n/usr/lib/tivoro/resources/server/server.py\n");
        // A package that may be installed for several architectures.
        writeList("multi:amd64.list", "/usr/lib/multi/TivoroAdmin\n");
        // Another package's list names a file of the same name elsewhere.
        writeList("other.list", "/opt/tivoro/TivoroAdmin\n/usr/lib/tivoro/TivoroAdmin2\n");
        // A path with a trailing space is its own path.
        writeList("spaces.list", "/usr/lib/spaces/TivoroAdmin \n");
    }

    void ownsOnlyWhatItsListNames_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("owned");
        QTest::newRow("listed") << "tivoro" << "/usr/lib/tivoro/TivoroAdmin" << true;
        QTest::newRow("listed, written loosely") << "tivoro" << "/usr/lib//tivoro/./TivoroAdmin" << true;
        QTest::newRow("a build folder") << "tivoro" << "/home/me/tivoro/build/bin/TivoroAdmin" << false;
        QTest::newRow("an unpacked tree") << "tivoro" << "/tmp/root/usr/lib/tivoro/TivoroAdmin" << false;
        QTest::newRow("a longer name") << "tivoro" << "/usr/lib/tivoro/TivoroAdmi" << false;
        QTest::newRow("another package's file") << "tivoro" << "/opt/tivoro/TivoroAdmin" << false;
        QTest::newRow("listed under its architecture") << "multi" << "/usr/lib/multi/TivoroAdmin" << true;
        QTest::newRow("a package not installed") << "absent" << "/usr/lib/tivoro/TivoroAdmin" << false;
        QTest::newRow("a relative path") << "tivoro" << "usr/lib/tivoro/TivoroAdmin" << false;
        QTest::newRow("no package name") << "" << "/usr/lib/tivoro/TivoroAdmin" << false;
        QTest::newRow("trailing space kept") << "spaces" << "/usr/lib/spaces/TivoroAdmin" << false;
        QTest::newRow("trailing space matched") << "spaces" << "/usr/lib/spaces/TivoroAdmin " << true;
    }
    void ownsOnlyWhatItsListNames()
    {
        QFETCH(QString, package);
        QFETCH(QString, file);
        QFETCH(bool, owned);
        QCOMPARE(DpkgPackage(package, database.path()).owns(file), owned);
    }

    void noDatabaseOwnsNothing()
    {
        QVERIFY(!DpkgPackage("tivoro", database.path() + "/missing").owns("/usr/lib/tivoro/TivoroAdmin"));
    }

    // This machine's dpkg: dpkg itself is installed and owns its program.
    void readsTheSystemsDatabase()
    {
        if (!QFile::exists("/var/lib/dpkg/info/dpkg.list"))
            QSKIP("not a Debian system");
        QVERIFY(DpkgPackage("dpkg").owns("/usr/bin/dpkg"));
        QVERIFY(!DpkgPackage("dpkg").owns("/usr/bin/no-such-program"));
    }
};

QTEST_GUILESS_MAIN(DpkgPackageTest)
#include "DpkgPackageTest.moc"
