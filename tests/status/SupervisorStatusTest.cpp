#include "status/SupervisorStatus.h"

#include <QTest>

Q_DECLARE_METATYPE(std::optional<SupervisorStatus>)

// The line a supervisor tells a joined tray: what it writes is what the
// tray reads, and a line that is not one is nobody's status.
class SupervisorStatusTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<int>("phase");
        QTest::newRow("not installed") << int(ServerStatus::Phase::notInstalled);
        QTest::newRow("stopped") << int(ServerStatus::Phase::stopped);
        QTest::newRow("starting") << int(ServerStatus::Phase::starting);
        QTest::newRow("running") << int(ServerStatus::Phase::running);
    }
    void roundTrip()
    {
        QFETCH(int, phase);
        SupervisorStatus s;
        s.phase = ServerStatus::Phase(phase);
        s.paused = true;
        s.machine = QStringLiteral("banco · 8 GB\nseconda riga");
        s.edition = QStringLiteral("demo");
        s.working = 2;
        s.prefetching = 1;
        s.connected = 3;
        s.pendingRequests = 4;
        s.lastError = QStringLiteral("La porta 8790 è usata da un altro programma.");
        s.pid = 4242;
        const QByteArray line = s.toLine();
        // One line, whatever the texts hold.
        QCOMPARE(line.count('\n'), 1);
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(SupervisorStatus::fromLine(line), std::optional<SupervisorStatus>(s));
    }

    void notAStatus_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty") << QByteArray("\n");
        QTest::newRow("not JSON") << QByteArray("riprendi\n");
        QTest::newRow("an array") << QByteArray("[1,2]\n");
        QTest::newRow("no phase") << QByteArray("{\"inPausa\":true}\n");
        QTest::newRow("an unknown phase") << QByteArray("{\"fase\":\"acceso\"}\n");
        QTest::newRow("cut short") << QByteArray("{\"fase\":\"avviato\",\"macc");
    }
    void notAStatus()
    {
        QFETCH(QByteArray, line);
        QCOMPARE(SupervisorStatus::fromLine(line), std::nullopt);
    }

    // Fields of the wrong type or missing read as the server's answers do
    // (JsonReader), never failing the line.
    void wrongTypesReadAsEmpty()
    {
        const std::optional<SupervisorStatus> s =
            SupervisorStatus::fromLine("{\"fase\":\"avviato\",\"lavori\":\"due\",\"macchina\":null,\"inPausa\":\"sì\"}\n");
        QVERIFY(s);
        QCOMPARE(s->phase, ServerStatus::Phase::running);
        QCOMPARE(s->working, 0);
        QCOMPARE(s->machine, QString());
        QCOMPARE(s->lastError, QString());
        QVERIFY(!s->paused);
    }
};

QTEST_GUILESS_MAIN(SupervisorStatusTest)
#include "SupervisorStatusTest.moc"
