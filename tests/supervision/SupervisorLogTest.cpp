#include "SupervisorFixture.h"

#include "supervision/SupervisorLog.h"

#include <QRegularExpression>

#include <sys/stat.h>

class SupervisorLogTest : public QObject {
    Q_OBJECT

private slots:
    void lineFormat()
    {
        const QString line = SupervisorLog::line(QStringLiteral("avvio del server da /x/y"));
        static const QRegularExpression format(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} \\[Tivoro Server\\] avvio del server da /x/y\\n$"));
        QVERIFY2(format.match(line).hasMatch(), qPrintable(line));
        // Local time: the stamp is now, to the second or so.
        const QDateTime stamp = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
        QVERIFY(qAbs(stamp.msecsTo(QDateTime::currentDateTime())) < 5000);
    }

    void appendsAndCreates()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + QStringLiteral("/Tivoro.log");
        SupervisorLog log(path);
        log.note(QStringLiteral("prima"));
        // A file created here is readable by its owner only: the log carries
        // access keys.
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        writeFile(path, readFile(path) + "riga del server senza fine");
        ::chmod(QFile::encodeName(path).constData(), 0644);
        log.note(QStringLiteral("riga\ndoppia"));
        const QList<QByteArray> lines = readFile(path).split('\n');
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].endsWith("] prima"));
        QVERIFY(lines[1].startsWith("riga del server senza fine"));
        QVERIFY(lines[1].endsWith("] riga"));
        QCOMPARE(lines[2], QByteArray("doppia"));
        QCOMPARE(lines[3], QByteArray());
        // An existing file keeps its mode.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0644));
    }

    void missingFolderLosesTheNote()
    {
        QTemporaryDir tmp;
        const QString folder = tmp.path() + QStringLiteral("/Logs");
        SupervisorLog(folder + QStringLiteral("/Tivoro.log")).note(QStringLiteral("persa"));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // The child's output and the notes share the file: thousands of server
    // lines and hundreds of notes written at the same time, none lost or torn.
    void notesBetweenServerOutput()
    {
        Installation inst;
        inst.behave("chatty 20000");
        auto server = inst.server(freePort());
        const ServerFolders f = inst.folders();
        server->start();
        QVERIFY(server->childRunning());

        SupervisorLog log(f.logURL);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(f.logURL).contains("riga del server 0\n"), 20000);
        // Notes go on for as long as the server writes.
        int notes = 0;
        QElapsedTimer clock;
        clock.start();
        while (!readFile(f.logURL).contains("fine del server\n") && clock.elapsed() < 20000)
            for (int i = 0; i < 20; ++i)
                log.note(QStringLiteral("nota %1").arg(notes++));
        QVERIFY(notes >= 20);
        QCoro::waitFor(server->stopAndWait());

        int serverLines = 0, noteLines = 0, launchNotes = 0, notesAmidServerLines = 0;
        QList<int> noteOrder;
        static const QRegularExpression noteLine(QStringLiteral("^[0-9-]{10} [0-9:]{8},\\d{3} \\[Tivoro Server\\] (.*)$"));
        for (const QByteArray& raw : readFile(f.logURL).split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (line.isEmpty())
                continue;
            if (line.startsWith(QLatin1String("riga del server ")) || line == QLatin1String("fine del server")) {
                ++serverLines;
                continue;
            }
            const QRegularExpressionMatch m = noteLine.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("torn line: ") + line));
            if (m.captured(1).startsWith(QLatin1String("avvio del server da "))) {
                ++launchNotes;
                continue;
            }
            QVERIFY2(m.captured(1).startsWith(QLatin1String("nota ")), qPrintable(line));
            noteOrder << m.captured(1).mid(5).toInt();
            if (serverLines > 0 && serverLines < 20001)
                ++notesAmidServerLines;
            ++noteLines;
        }
        QCOMPARE(serverLines, 20001);
        QCOMPARE(noteLines, notes);
        QCOMPARE(launchNotes, 1);
        QVERIFY(std::is_sorted(noteOrder.begin(), noteOrder.end()));
        // The two writers really did take turns.
        QVERIFY(notesAmidServerLines > 0);
    }
};

QTEST_GUILESS_MAIN(SupervisorLogTest)
#include "SupervisorLogTest.moc"
