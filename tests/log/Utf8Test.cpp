/*
 * Checks Utf8::decode row by row: valid UTF-8 comes out as the same text, while a broken sequence
 * gives one U+FFFD for its longest valid beginning, or for each byte that begins nothing.
 */
#include "text/Utf8.h"

#include <QTest>

class Utf8Test : public QObject {
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QString r = QString(QChar(QChar::ReplacementCharacter));

        // A null and an empty QString compare equal, so either result passes.
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("ASCII longer than a word") << QByteArray("abcdefghijklmnopq") << QStringLiteral("abcdefghijklmnopq");
        QTest::newRow("valid 2, 3 and 4 bytes") << QByteArray("\xC3\xA9\xE2\x80\xA2\xF0\x9F\x8E\xB5")
                                                << QString::fromUtf8("\xC3\xA9\xE2\x80\xA2\xF0\x9F\x8E\xB5");
        QTest::newRow("cut 3-byte character at the end: one") << QByteArray("abcdefgh\xE2\x80") << "abcdefgh" + r;
        QTest::newRow("cut 4-byte character then ASCII: one") << QByteArray("\xF0\x9F\x8E" "x") << r + "x";
        QTest::newRow("lone continuation bytes: one each") << QByteArray("\x80\x80") << r + r;
        QTest::newRow("overlong C0 80: two") << QByteArray("\xC0\x80") << r + r;
        // After ED only 80 to 9F may follow, so A0 cannot join it and each byte fails alone.
        QTest::newRow("surrogate ED A0 80: three") << QByteArray("\xED\xA0\x80") << r + r + r;
        // F4 takes 80 to 8F next; 90 would pass U+10FFFF.
        QTest::newRow("above U+10FFFF F4 90: two") << QByteArray("\xF4\x90") << r + r;
        QTest::newRow("FF between valid") << QByteArray("\xC3\xA9\xFF\xC3\xA9")
                                          << QString::fromUtf8("\xC3\xA9") + r + QString::fromUtf8("\xC3\xA9");
        // The literal is split because a hex escape takes in every hex digit after it, here the 0
        // to 9.
        QTest::newRow("broken inside a long ASCII run")
            << QByteArray("0123456789\xE2\x82" "0123456789") << "0123456789" + r + "0123456789";
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(Utf8::decode(bytes), text);
    }
};

QTEST_GUILESS_MAIN(Utf8Test)
#include "Utf8Test.moc"
