/*
 * Pins the exact Italian wording that StatusTexts returns for the server phase, the separation
 * work and the access counts. Each _data slot fills a table, and Qt Test runs the slot of the same
 * name once per row. QFETCH and QTEST find columns by name, so a renamed column must change in
 * both places, and the order of values in a row must follow the addColumn calls.
 */
#include "status/StatusTexts.h"

#include <QTest>

using Phase = ServerStatus::Phase;

class StatusTextsTest : public QObject {
    Q_OBJECT

private slots:
    void statusLine_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("line");
        // The pause flag changes the text only in the stopped phase; here it is set and must not
        // show. The machine "m" must not show either, since only the running line names it.
        QTest::newRow("not installed") << Phase::notInstalled << true << "m" << "Server non installato";
        QTest::newRow("stopped, paused") << Phase::stopped << true << "m" << "Server in pausa";
        QTest::newRow("stopped") << Phase::stopped << false << "m" << "Server fermo";
        QTest::newRow("starting, paused") << Phase::starting << true << "m" << "Server in avvio…";
        QTest::newRow("running, paused") << Phase::running << true << "Mac mini M2"
                                         << "Server avviato · Mac mini M2";
        // With an empty machine name the " · " separator goes too, so nothing trails the text.
        QTest::newRow("running, no machine") << Phase::running << false << "" << "Server avviato";
    }
    void statusLine()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, paused);
        QFETCH(QString, machine);
        QTEST(StatusTexts::statusLine(phase, paused, machine), "line");
    }

    void separationLine_data()
    {
        QTest::addColumn<qint64>("working");
        QTest::addColumn<qint64>("prefetching");
        QTest::addColumn<QString>("line");
        QTest::newRow("idle") << qint64(0) << qint64(0) << "Separazione: nessun brano";
        QTest::newRow("one, no singular") << qint64(1) << qint64(0) << "Separazione: 1 brani";
        QTest::newRow("both") << qint64(2) << qint64(1) << "Separazione: 2 brani · 1 in preparazione";
        // Work in preparation is appended even when nothing is being separated, so zero working
        // does not cut the line short.
        QTest::newRow("only ahead") << qint64(0) << qint64(3) << "Separazione: nessun brano · 3 in preparazione";
        QTest::newRow("no grouping") << qint64(12345) << qint64(0) << "Separazione: 12345 brani";
    }
    void separationLine()
    {
        QFETCH(qint64, working);
        QFETCH(qint64, prefetching);
        QTEST(StatusTexts::separationLine(working, prefetching), "line");
    }

    void requestsAndUsers_data()
    {
        // One count feeds both labels.
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("requests");
        QTest::addColumn<QString>("users");
        // At zero the requests label is empty, while the users line still shows its 0.
        QTest::newRow("none") << qint64(0) << "" << "Utenti collegati: 0";
        QTest::newRow("one") << qint64(1) << "1 richiesta di accesso…" << "Utenti collegati: 1";
        QTest::newRow("five") << qint64(5) << "5 richieste di accesso…" << "Utenti collegati: 5";
        QTest::newRow("many") << qint64(1000) << "1000 richieste di accesso…" << "Utenti collegati: 1000";
    }
    void requestsAndUsers()
    {
        QFETCH(qint64, count);
        QTEST(StatusTexts::requestsLabel(count), "requests");
        QTEST(StatusTexts::connectedLine(count), "users");
    }
};

QTEST_GUILESS_MAIN(StatusTextsTest)
#include "StatusTextsTest.moc"
