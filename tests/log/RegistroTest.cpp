// TivoroAdmin --registro as a person on a machine without a desktop runs it.

#include "log/ServerLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class RegistroTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString support() const { return tmp.filePath(QStringLiteral("supporto")); }

    QProcess* run()
    {
        auto* p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), tmp.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.filePath(QStringLiteral("config")));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(TIVORO_BINARY_DIR "/bin/TivoroAdmin"), {QStringLiteral("--registro")});
        return p;
    }

private slots:
    void initTestCase()
    {
        QDir().mkpath(tmp.filePath(QStringLiteral("config/Tivoro")));
        QFile conf(tmp.filePath(QStringLiteral("config/Tivoro/TivoroAdmin.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[General]\nsupporto=" + support().toUtf8() + "\n");
    }

    void missingLogPrintsNothing()
    {
        QProcess* p = run();
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        QCOMPARE(p->readAllStandardOutput(), QByteArray());
    }

    // The same tail as the log window (400,000 bytes, keys masked), one
    // line each, and the program ends with 0.
    void printsTheMaskedTail()
    {
        QDir().mkpath(support());
        const QString log = support() + QStringLiteral("/Tivoro.log");
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; f.size() < 600000; ++i)
            f.write("riga " + QByteArray::number(i) + " GET /?k=SEGRETO" + QByteArray::number(i) +
                    "&lingua=it \xC3\xA8 #chiave=ALTRO t=visibile\n");
        f.close();

        QProcess* p = run();
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitCode(), 0);
        const QByteArray out = p->readAllStandardOutput();
        QVERIFY(!out.contains("SEGRETO"));
        QVERIFY(!out.contains("ALTRO"));
        QVERIFY(out.contains("t=visibile"));
        const QStringList expected = ServerLog::tail(log, 400000);
        QVERIFY(expected.size() > 1000);
        QCOMPARE(QString::fromUtf8(out), expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }
};

QTEST_GUILESS_MAIN(RegistroTest)
#include "RegistroTest.moc"
