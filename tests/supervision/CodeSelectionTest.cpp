/*
 * Checks how CodeSelection picks between a downloaded server version and the app's own code. Each
 * case builds both folders in a temporary directory, calls codeFolder() and compares three
 * results: the folder returned, the failed-start counter left on disk, and the notes passed to the
 * callback. The download is chosen only if its name is usable, its server.py exists, its version
 * sorts after the app's and its counter is below three; choosing it raises the counter. An app
 * version that is absent, empty or unreadable does not hold the download back.
 */
#include "supervision/CodeSelection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Stands for "no such file" in the tables: put() then writes nothing, and get() returns it when a
// file cannot be opened. That keeps an absent file distinct from an empty one, but no test file
// may hold this very text.
const QByteArray missing = "<missing>";

// Creates the parent folders as needed. A failed QVERIFY here returns from put() only, so the
// calling test is marked failed but runs on.
void put(const QString& path, const QByteArray& bytes)
{
    if (bytes == missing)
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray get(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : missing;
}
} // namespace

class CodeSelectionTest : public QObject {
    Q_OBJECT

private slots:
    void choice_data()
    {
        QTest::addColumn<QByteArray>("current");      // updates/attuale
        QTest::addColumn<QByteArray>("appVersion");   // resources/server/versione.txt
        QTest::addColumn<bool>("entryScript");        // updates/<current>/server.py
        QTest::addColumn<QByteArray>("counter");      // updates/.avvii-falliti
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<QByteArray>("counterAfter");
        QTest::addColumn<QString>("note");

        // Expected only where the counter has already reached the limit; the other reasons for
        // using the app's code stay silent.
        const QString fallback = QStringLiteral("la versione 2.0 non parte: uso il codice dell'app");
        // clang-format off
        QTest::newRow("no updates folder")        << missing   << QByteArray("1.9") << false << missing        << false << missing        << QString();
        QTest::newRow("first try")                << QByteArray("2.0\n") << QByteArray("1.9\n") << true << missing << true << QByteArray("1") << QString();
        // The limit is tested before the increment: 2 is still below three, so this start is
        // allowed and leaves 3. In the next row 3 is refused and stays 3.
        QTest::newRow("third try")                << QByteArray("2.0\n") << QByteArray("1.9") << true << QByteArray("2") << true << QByteArray("3") << QString();
        QTest::newRow("tries used up")            << QByteArray("2.0\n") << QByteArray("1.9") << true << QByteArray("3") << false << QByteArray("3") << fallback;
        // On a tie the app's code wins, and the counter is left as it was.
        QTest::newRow("equal versions")           << QByteArray("2.0") << QByteArray("2.0") << true << QByteArray("1") << false << QByteArray("1") << QString();
        QTest::newRow("newer app")                << QByteArray("2.0") << QByteArray("2.1") << true << missing << false << missing << QString();
        // Versions compare as text, not as numbers: "1" sorts before "9", so the app's 10 counts
        // as older than the downloaded 9. In the next row the third character decides in the same
        // way.
        QTest::newRow("10 sorts before 9")        << QByteArray("9") << QByteArray("10") << true << missing << true << QByteArray("1") << QString();
        QTest::newRow("1.10 sorts before 1.9")    << QByteArray("1.9") << QByteArray("1.10") << true << missing << true << QByteArray("1") << QString();
        QTest::newRow("letters count 0")          << QByteArray("2.0") << QByteArray("1.9") << true << QByteArray("abc") << true << QByteArray("1") << QString();
        // A negative counter is taken as a number, not reset: -5 plus 1 is written back as -4.
        QTest::newRow("minus five")               << QByteArray("2.0") << QByteArray("1.9") << true << QByteArray("-5") << true << QByteArray("-4") << QString();
        // Outer whitespace and a plus sign are accepted, so this reads as 2 and becomes 3. Text
        // that is not one whole number counts as 0 and becomes 1, as the next two rows show.
        QTest::newRow("plus sign, whitespace")    << QByteArray("2.0") << QByteArray("1.9") << true << QByteArray(" +2 \n") << true << QByteArray("3") << QString();
        QTest::newRow("inner space counts 0")     << QByteArray("2.0") << QByteArray("1.9") << true << QByteArray("1 2") << true << QByteArray("1") << QString();
        QTest::newRow("beyond 64 bits counts 0")  << QByteArray("2.0") << QByteArray("1.9") << true << QByteArray("99999999999999999999") << true << QByteArray("1") << QString();
        QTest::newRow("entry script missing")     << QByteArray("2.0") << QByteArray("1.9") << false << missing << false << missing << QString();
        // The used-up note comes even without a script, whereas the row above, with no counter,
        // falls back silently.
        QTest::newRow("script missing, used up")  << QByteArray("2.0") << QByteArray("1.9") << false << QByteArray("7") << false << QByteArray("7") << fallback;
        // Trims to an empty name, which puts the test's server.py directly in the updates folder.
        // The app's code must still be chosen, although a script is found at that path.
        QTest::newRow("empty current")            << QByteArray(" \n") << QByteArray("1.9") << true << missing << false << missing << QString();
        // The test decodes this name leniently and puts a server.py under the result, so only a
        // strict reading of the bytes rejects it.
        QTest::newRow("current not UTF-8")        << QByteArray("2.\xff") << QByteArray("1.9") << true << missing << false << missing << QString();
        QTest::newRow("app version missing")      << QByteArray("2.0") << missing << true << missing << true << QByteArray("1") << QString();
        QTest::newRow("app version empty")        << QByteArray("2.0") << QByteArray("\n") << true << missing << true << QByteArray("1") << QString();
        QTest::newRow("app version not UTF-8")    << QByteArray("2.0") << QByteArray("\xfe\xff") << true << missing << true << QByteArray("1") << QString();
        QTest::newRow("counter not UTF-8")        << QByteArray("2.0") << QByteArray("1.9") << true << QByteArray("\xff\x01") << true << QByteArray("1") << QString();
        // Resolves to support/elsewhere, next to the updates folder. The script there exists, so
        // the name itself must be what rules it out.
        QTest::newRow("name outside the folder")  << QByteArray("../elsewhere") << QByteArray("1.9") << true << missing << false << missing << QString();
        // clang-format on
    }

    void choice()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, appVersion);
        QFETCH(bool, entryScript);
        QFETCH(QByteArray, counter);
        QFETCH(bool, downloaded);
        QFETCH(QByteArray, counterAfter);
        QFETCH(QString, note);

        QTemporaryDir tmp;
        const QString updates = tmp.path() + QStringLiteral("/support/codice");
        const QString appCode = tmp.path() + QStringLiteral("/resources/server");
        // Needed because put() creates no folder when the app version is missing.
        QDir().mkpath(appCode);
        put(appCode + QStringLiteral("/versione.txt"), appVersion);
        put(updates + QStringLiteral("/attuale"), current);
        put(updates + QStringLiteral("/.avvii-falliti"), counter);
        // Trimmed so that "2.0\n" names the folder 2.0, the path the choice is compared with
        // below.
        const QString version = QString::fromUtf8(current).trimmed();
        if (entryScript)
            put(updates + u'/' + version + QStringLiteral("/server.py"), "print()\n");
        // The name that would reach outside: a server.py is there too.
        put(tmp.path() + QStringLiteral("/support/elsewhere/server.py"), "print()\n");

        QStringList notes;
        const QString chosen =
            CodeSelection(updates, appCode, [&](const QString& m) { notes << m; }).codeFolder();

        QCOMPARE(chosen, downloaded ? updates + u'/' + version : appCode);
        QCOMPARE(get(updates + QStringLiteral("/.avvii-falliti")), counterAfter);
        QCOMPARE(notes, note.isEmpty() ? QStringList() : QStringList{note});
        // Nothing was put under the updates folder in this case, so its existence would mean that
        // the selection had created it.
        if (current == missing)
            QVERIFY(!QFileInfo::exists(updates));
    }

    // A downloaded version gets exactly three starts, then the app's code
    // runs and says so at every start.
    void threeTriesInARow()
    {
        QTemporaryDir tmp;
        const QString updates = tmp.path() + QStringLiteral("/codice");
        const QString appCode = tmp.path() + QStringLiteral("/server");
        put(appCode + QStringLiteral("/versione.txt"), "1.9");
        put(updates + QStringLiteral("/attuale"), "2.0");
        // An empty script is enough to make the version eligible.
        put(updates + QStringLiteral("/2.0/server.py"), "");
        QStringList notes;
        // The same object serves all five calls, and nothing resets the counter between them, as
        // if every start had failed.
        CodeSelection selection(updates, appCode, [&](const QString& m) { notes << m; });

        QStringList chosen;
        for (int i = 0; i < 5; ++i)
            chosen << QFileInfo(selection.codeFolder()).fileName();
        // Calls one to three write 1, 2 and 3; calls four and five find 3, return the app's folder
        // and add one note each, hence two notes and a counter still at 3.
        QCOMPARE(chosen, (QStringList{"2.0", "2.0", "2.0", "server", "server"}));
        QCOMPARE(notes.size(), 2);
        QCOMPARE(get(updates + QStringLiteral("/.avvii-falliti")), QByteArray("3"));
    }

    void sortsByCodePointAfterNormalisation()
    {
        // "é" precomposed and decomposed are the same version.
        QVERIFY(!CodeSelection::sortsBefore(QStringLiteral("1.\u00e9"), QStringLiteral("1.e\u0301")));
        // Both directions must be false for the two spellings to be equal. Without normalisation
        // this one would be true, since a plain "e" has a lower code point than "é".
        QVERIFY(!CodeSelection::sortsBefore(QStringLiteral("1.e\u0301"), QStringLiteral("1.\u00e9")));
        QVERIFY(CodeSelection::sortsBefore(QStringLiteral("1.10"), QStringLiteral("1.9")));
        // A version that is a prefix of another sorts first, so "2" and "2.0" are different
        // versions.
        QVERIFY(CodeSelection::sortsBefore(QStringLiteral("2"), QStringLiteral("2.0")));
    }
};

QTEST_GUILESS_MAIN(CodeSelectionTest)
#include "CodeSelectionTest.moc"
