/*
 * Checks how ServerLog takes the end of a log and hides the keys in it. Most tests write a small
 * file in a temporary folder, call tail() with a number of bytes and compare the list of lines;
 * mask() is also called directly on single lines. Other tests put pipes, devices and folders in
 * the log's place, or read while a second process appends. When tail() cannot use the log it
 * returns no lines and puts a sentence in the string passed as its third argument.
 */
#include "log/ServerLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// What stands in for a hidden value: three bullets, whatever the length of the value.
const QString dots = QString(3, QChar(0x2022));
const QString fffd = QString(QChar(QChar::ReplacementCharacter));

// Ends the whole program on failure, since QVERIFY returns without a value and cannot be used in a
// function that returns a path. The file is closed on return, so tail() sees all the bytes.
QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("Tivoro.log"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the fixture log");
    f.write(bytes);
    return path;
}
} // namespace

class ServerLogTest : public QObject {
    Q_OBJECT

private slots:
    // The tail starts at the file size minus the bytes asked for. If that falls inside a line, the
    // rest of that line is dropped; if it falls at the start of a line or of the file, the line is
    // kept. Empty lines are left out, and nothing else is trimmed.
    void cutting_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QStringList>("lines");

        // "uno" starts at byte 0, "due" at 4 and "tre" at 8, each line with its line feed taking 4
        // bytes. The rows below differ only in where 12 minus the bytes falls.
        const QByteArray three = "uno\ndue\ntre\n"; // 12 bytes
        QTest::newRow("smaller than bytes: whole, first line too") << three << qint64(100) << QStringList{"uno", "due", "tre"};
        QTest::newRow("exactly bytes: whole, nothing dropped") << three << qint64(12) << QStringList{"uno", "due", "tre"};
        // Starts at byte 2, so the "o" left of "uno" is dropped.
        QTest::newRow("cut inside a line: its tail is dropped") << three << qint64(10) << QStringList{"due", "tre"};
        // Starts at byte 4. The byte before it is a line feed, so "due" is whole and must not be
        // taken for a fragment.
        QTest::newRow("cut at the start of a line: that line shown") << three << qint64(8) << QStringList{"due", "tre"};
        // Starts at byte 3, the line feed that ends "uno": the fragment before it is empty, and
        // "due" is kept.
        QTest::newRow("cut just before a line feed") << three << qint64(9) << QStringList{"due", "tre"};
        // Starts at byte 5, so "ue" is dropped although most of the line is there.
        QTest::newRow("cut one byte into a line") << three << qint64(7) << QStringList{"tre"};
        // Starts at byte 10, inside "tre". No whole line follows, so the list is empty.
        QTest::newRow("cut inside the last line") << three << qint64(2) << QStringList{};
        QTest::newRow("zero bytes") << three << qint64(0) << QStringList{};
        QTest::newRow("negative bytes count as zero") << three << qint64(-5) << QStringList{};
        QTest::newRow("no final line feed: last line kept") << QByteArray("uno\ndue") << qint64(100) << QStringList{"uno", "due"};
        // The file has 11 bytes, so the tail starts at byte 5: "ue" is dropped, and "tre" counts
        // as a line without its line feed.
        QTest::newRow("no final line feed, cut") << QByteArray("uno\ndue\ntre") << qint64(6) << QStringList{"tre"};
        QTest::newRow("blank lines never shown") << QByteArray("\n\nuno\n\n\ndue\n\n") << qint64(100) << QStringList{"uno", "due"};
        QTest::newRow("carriage return stays, nothing trimmed")
            << QByteArray("uno\r\n  due \r\n") << qint64(100) << QStringList{"uno\r", "  due \r"};
        QTest::newRow("only a carriage return is not blank") << QByteArray("\r\n") << qint64(100) << QStringList{"\r"};
        QTest::newRow("empty file") << QByteArray() << qint64(100) << QStringList{};
        QTest::newRow("only line feeds") << QByteArray("\n\n\n") << qint64(2) << QStringList{};
        // "é" is C3 A9: a start offset between the two bytes leaves A9 in
        // the dropped fragment; the kept lines are untouched.
        QTest::newRow("multi-byte character cut at the start")
            << QByteArray("x\xC3\xA9y\ncaff\xC3\xA8\n") << qint64(9) << QStringList{QString::fromUtf8("caff\xC3\xA8")};
        // E2 82 is the beginning of a three-byte character and gives one replacement character,
        // not two; FF gives another. The literal is split because b and c are hexadecimal digits
        // and would otherwise be read as part of the escapes before them.
        QTest::newRow("broken sequence inside a kept line: one U+FFFD per piece")
            << QByteArray("a\xE2\x82" "b\xFF" "c\n") << qint64(100) << QStringList{"a" + fffd + "b" + fffd + "c"};
        QTest::newRow("multi-byte character cut at the end")
            << QByteArray("uno\ndue\xE2\x82") << qint64(100) << QStringList{"uno", "due" + fffd};
    }

    void cutting()
    {
        QFETCH(QByteArray, file);
        QFETCH(qint64, bytes);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        QCOMPARE(ServerLog::tail(writeFile(dir, file), bytes), lines);
    }

    // A value is hidden when its name is exactly k, t or chiave, in lower case, stands right after
    // ?, & or #, and is followed by = and at least one character. It runs to the next &, double
    // quote, blank or the end of the line. The name stays as written, even when percent-encoded.
    void masking_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");

        QTest::newRow("k after ?") << "GET /?k=abc123 200" << "GET /?k=" + dots + " 200";
        QTest::newRow("t after &") << "GET /x?a=1&t=tok 200" << "GET /x?a=1&t=" + dots + " 200";
        QTest::newRow("chiave after #") << "link http://h/#chiave=s3gr3ta" << "link http://h/#chiave=" + dots;
        QTest::newRow("value ends at a double quote") << "href=\"/?k=abc\" x" << "href=\"/?k=" + dots + "\" x";
        QTest::newRow("value ends at a tab") << "?k=abc\tdopo" << "?k=" + dots + "\tdopo";
        QTest::newRow("several parameters, each its own mask")
            << "/?k=aaa&t=bbbbbbbb&chiave=c&x=1" << "/?k=" + dots + "&t=" + dots + "&chiave=" + dots + "&x=1";
        // Although # can begin a parameter, it does not end a value. The value here is "ab#t=cd",
        // so one mask covers it all and only "&x=1" is left.
        QTest::newRow("a hash sign inside a value swallows what follows")
            << "/?k=ab#t=cd&x=1" << "/?k=" + dots + "&x=1";
        QTest::newRow("upper-case K is not masked") << "/?K=abc" << "/?K=abc";
        QTest::newRow("Chiave is not masked") << "/?Chiave=abc" << "/?Chiave=abc";
        QTest::newRow("key is not masked") << "/?key=abc" << "/?key=abc";
        QTest::newRow("tk is not masked") << "/?tk=abc" << "/?tk=abc";
        QTest::newRow("after a slash is not masked") << "/k=abc" << "/k=abc";
        QTest::newRow("empty value before &") << "/?k=&t=x" << "/?k=&t=" + dots;
        QTest::newRow("empty value at the line end") << "/?k=" << "/?k=";
        QTest::newRow("empty value before a blank") << "/?chiave= dopo" << "/?chiave= dopo";
        QTest::newRow("empty value before a quote") << "/?t=\"" << "/?t=\"";
        QTest::newRow("the length of a value is not shown") << "?k=x" << "?k=" + dots;
        QTest::newRow("non-ASCII value") << QString::fromUtf8("?k=perché→ok fine") << "?k=" + dots + " fine";
        // The full stop is not one of the characters that end a value, so it disappears behind the
        // mask with "due".
        QTest::newRow("two links on one line") << "da /?k=uno a /?t=due." << "da /?k=" + dots + " a /?t=" + dots;
        // The server decodes the names: written with percent-encoded
        // letters they still carry a key.
        QTest::newRow("%6B is k") << "GET /?%6B=abc 200" << "GET /?%6B=" + dots + " 200";
        QTest::newRow("%6b is k") << "GET /?%6b=abc 200" << "GET /?%6b=" + dots + " 200";
        QTest::newRow("%74 is t, after &") << "/x?a=1&%74=tok" << "/x?a=1&%74=" + dots;
        QTest::newRow("%63hiave is chiave, after #") << "http://h/#%63hiave=s3" << "http://h/#%63hiave=" + dots;
        QTest::newRow("every letter encoded") << "/?%63%68%69%61%76%65=s3" << "/?%63%68%69%61%76%65=" + dots;
        QTest::newRow("some letters encoded") << "/?c%68i%61v%65=s3&k=x" << "/?c%68i%61v%65=" + dots + "&k=" + dots;
        QTest::newRow("encoded and plain names together")
            << "/?%6B=uno&t=due&%6b=tre" << "/?%6B=" + dots + "&t=" + dots + "&%6b=" + dots;
        QTest::newRow("%4B is K: not masked") << "/?%4B=abc" << "/?%4B=abc";
        QTest::newRow("%43hiave is Chiave: not masked") << "/?%43hiave=abc" << "/?%43hiave=abc";
        QTest::newRow("%6B%6B is kk: not masked") << "/?%6B%6B=abc" << "/?%6B%6B=abc";
        // Names are decoded once: %256B becomes %6B, which is not the name k.
        QTest::newRow("encoded twice is not k") << "/?%256B=abc" << "/?%256B=abc";
        QTest::newRow("an encoded delimiter is not one") << "/x%3Fk=abc" << "/x%3Fk=abc";
    }

    void masking()
    {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        // The line stands between two others, so a mask that ran past the end of its line would
        // damage "dopo". The size given to tail() is far above the file's, so nothing is cut.
        const QString path = writeFile(dir, "prima\n" + line.toUtf8() + "\ndopo\n");
        QCOMPARE(ServerLog::tail(path, 1 << 20), (QStringList{"prima", shown, "dopo"}));
        QCOMPARE(ServerLog::mask(line), shown);
    }

    // mask() takes any text, also one that is not valid UTF-16: a lone
    // surrogate must not keep the keys from being masked.
    void maskOfBrokenText()
    {
        const QString lone = QString(QChar(0xD800));
        const QString r = QString(QChar(QChar::ReplacementCharacter));
        // Outside a value the lone surrogate comes back as a replacement character; in the next
        // check it is part of the value and vanishes behind the mask.
        QCOMPARE(ServerLog::mask(lone + "/?k=abc x" + lone), r + "/?k=" + dots + " x" + r);
        QCOMPARE(ServerLog::mask("/?t=ab" + lone), "/?t=" + dots);
    }

    // No log yet is nothing wrong; a log that cannot be read says so.
    void missingOrUnreadable()
    {
        QTemporaryDir dir;
        // Starts with a text of its own, so the check after the call proves that tail() clears the
        // string when there is no log, and does not just leave it alone.
        QString problem = QStringLiteral("(untouched)");
        QCOMPARE(ServerLog::tail(dir.filePath(QStringLiteral("non-esiste.log")), 400000, &problem), QStringList{});
        QCOMPARE(problem, QString());
        if (geteuid() == 0)
            QSKIP("root reads every file: the unreadable log is tried by RegistroTest as another user");
        const QString path = writeFile(dir, "segreto\n");
        // Only the owner's write bit remains, so even the user who made the file cannot read it.
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        QCOMPARE(ServerLog::tail(path, 400000, &problem), QStringList{});
        QCOMPARE(problem, QStringLiteral("Non hai il permesso di leggere il registro %1.").arg(path));
    }

    // Anything in the log's place that is not a regular file is refused
    // without waiting on it or reading it: a pipe nobody writes to would
    // block the open for ever, /dev/zero would be read until memory ran out.
    void oddFilesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("link to a pipe") << "link to a pipe";
        QTest::newRow("link to /dev/zero") << "link to /dev/zero";
        QTest::newRow("folder") << "folder";
    }
    void oddFilesAreRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tivoro.log"));
        const QByteArray name = QFile::encodeName(path);
        // The pipe gets a name of its own, so that in the case of the link the log's path is only
        // a link to it. What counts is the file the link leads to.
        const QByteArray pipe = QFile::encodeName(dir.filePath(QStringLiteral("tubo")));
        if (kind == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        if (kind == QLatin1String("link to a pipe")) {
            QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
            QCOMPARE(::symlink(pipe.constData(), name.constData()), 0);
        }
        if (kind == QLatin1String("link to /dev/zero"))
            QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));

        QString problem;
        // Runs on another thread, because a tail blocked on the pipe could not be given up on from
        // this one. It writes to problem by reference, so that string may be read only after the
        // tail has finished.
        QFuture<QStringList> tail = QtConcurrent::run([&] { return ServerLog::tail(path, 400000, &problem); });
        const bool returned = QTest::qWaitFor([&] { return tail.isFinished(); }, 10000);
        if (!returned) {
            // Let a tail that waits on the pipe go, so the test can end.
            const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        // Has to come before the checks: a failed one leaves the function, and path and problem
        // would be destroyed while the other thread still uses them.
        tail.waitForFinished();
        QVERIFY2(returned, "the tail waited on the file");
        QCOMPARE(tail.result(), QStringList{});
        QCOMPARE(problem, QStringLiteral("Il registro %1 non è un file normale: non viene letto.").arg(path));
    }

    // Another process appends whole lines, one write each, while tails are
    // taken: every tail is a run of consecutive whole lines (the last one
    // may be a write still under way), never a fragment at the start.
    void tailOfAFileBeingAppendedTo()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, {});
        QProcess writer;
        writer.setProgram(QStringLiteral("/usr/bin/python3"));
        writer.setArguments({QStringLiteral(TIVORO_SOURCE_DIR "/tests/log/fixtures/append-lines.py"), path,
                             QStringLiteral("200000")});
        writer.start();
        QVERIFY(writer.waitForStarted());

        // The line as it must look after masking, with its number captured. The anchors make a
        // line that lost its beginning or its end fail to match.
        const QRegularExpression whole(QStringLiteral("^riga (\\d+) x* /\\?k=\u2022\u2022\u2022 fine$"));
        QSet<qint64> lastNumbers;
        bool finished = false;
        // waitForFinished() returns false for a process that is already over, so the state is
        // looked at too. The loop condition is tested after the tail, so one more is taken once
        // the writer has ended.
        while (!finished) {
            // Polled, so that the writer's end is seen without an event loop.
            finished = writer.waitForFinished(0) || writer.state() == QProcess::NotRunning;
            const QStringList lines = ServerLog::tail(path, 3000);
            // The last line is not checked as a whole, so at least two are needed to have one that
            // is.
            if (lines.size() < 2)
                continue;
            qint64 previous = -1;
            // Stops before the last line, which may be half written. Each of the others must be
            // complete and carry the number after the one before it, so a lost, repeated or broken
            // line shows up.
            for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
                const QRegularExpressionMatch m = whole.match(lines[i]);
                QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
                const qint64 n = m.captured(1).toLongLong();
                if (previous >= 0)
                    QCOMPARE(n, previous + 1);
                previous = n;
            }
            // Even a line cut off in the middle of its key must not show the beginning of the key.
            QVERIFY2(!lines.last().contains(QStringLiteral("segreto")), qPrintable(lines.last()));
            lastNumbers.insert(previous);
        }
        QCOMPARE(writer.exitCode(), 0);
        // The tails really saw the file grow.
        QVERIFY2(lastNumbers.size() > 2, qPrintable(QString::number(lastNumbers.size())));
        // The writer has ended, so now the last line must be whole too, and it must be number
        // 200000.
        const QStringList end = ServerLog::tail(path, 3000);
        QVERIFY(whole.match(end.last()).hasMatch());
        QVERIFY(end.last().startsWith(QStringLiteral("riga 200000 ")));
    }
};

// Nothing here needs a display. The application object it creates still provides the event loop
// that qWaitFor() runs.
QTEST_GUILESS_MAIN(ServerLogTest)
#include "ServerLogTest.moc"
