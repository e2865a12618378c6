// trascrivi on recordings that no one here made: Debian's PocketSphinx test
// data with their reference transcriptions. The words must come out in the
// output format with their times in order, and the word error rate must
// stay close to what the recogniser's own command-line tool achieves on the
// same files in the same run.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Measures trascrivi by counting word edits between what it prints and a reference transcript.
// initTestCase fills the shared list of recordings, and the test slot runs only if that neither
// failed nor skipped. The slot turns the list into commands, adds a second set for
// pocketsphinx_continuous when it is installed, and hands them all to runAll. Outputs are matched
// to recordings by position alone, so list, commands and outputs must keep one order. Without the
// command-line tool the format and times are still checked, and only the comparison is skipped.
const QString testData = QStringLiteral("/usr/share/pocketsphinx/test/data");

struct Recording
{
    QString path;
    // Lower case and without sentence markers, so it compares directly with what wordsOf returns.
    QStringList reference;
};

QStringList wordsOf(const QString &text)
{
    return text.toLower().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
}

// "<s> ten of clubs </s> (001)" lines, keyed by the id in parentheses.
QHash<QString, QStringList> references(const QString &path)
{
    QHash<QString, QStringList> found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return found;
    // The first group is greedy and the second admits no parentheses, so only the last pair on the
    // line is taken as the id.
    static const QRegularExpression line("^(.*)\\(([^()]+)\\)\\s*$");
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(raw));
        if (!match.hasMatch())
            continue;
        QStringList words = wordsOf(match.captured(1));
        words.removeAll("<s>");
        words.removeAll("</s>");
        found.insert(match.captured(2).trimmed(), words);
    }
    return found;
}

// Word-level Levenshtein distance in a single row: before pass i, row[j] is the cost of turning
// the first i - 1 words of a into the first j of b. For "go forward" against "go four ward" the
// row goes from 0 1 2 3 to 1 0 1 2 to 2 1 1 2, giving 2. An empty list costs the length of the
// other.
int editDistance(const QStringList &a, const QStringList &b)
{
    QList<int> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, because the next column needs the previous pass's
            // value as its diagonal.
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Runs every command, a few at a time; returns each one's standard output,
// or a null array for a command that failed.
QList<QByteArray> runAll(const QList<QStringList> &commands)
{
    QList<QByteArray> outputs(commands.size());
    constexpr int parallel = 8;
    for (qsizetype first = 0; first < commands.size(); first += parallel) {
        std::vector<std::unique_ptr<QProcess>> running;
        for (qsizetype i = first; i < std::min(commands.size(), first + parallel); ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(commands[i].first(), commands[i].mid(1));
            running.push_back(std::move(process));
        }
        // The whole batch is waited for before the next one starts. Results go to first + k, so a
        // failed command leaves its own slot null and shifts no other.
        for (std::size_t k = 0; k < running.size(); ++k) {
            QProcess &process = *running[k];
            if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
                outputs[first + qsizetype(k)] = process.readAllStandardOutput();
        }
    }
    return outputs;
}

} // namespace

class TrascriviRecordingsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    QList<Recording> recordings;

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        if (!QFile::exists(testData + "/goforward.raw"))
            QSKIP("pocketsphinx-testdata is needed (scripts/install-deps.sh)");

        QProcess sox;
        // The raw file has no header, so sox has to be told rate, encoding, width and channels.
        sox.start("sox", {"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", testData + "/goforward.raw",
                          folder.filePath("goforward.wav")});
        QVERIFY(sox.waitForFinished() && sox.exitCode() == 0);
        recordings << Recording{folder.filePath("goforward.wav"), {"go", "forward", "ten", "meters"}};

        for (const auto &[set, transcription] : {std::pair{"librivox", "transcription"}, {"cards", "cards.transcription"}}) {
            const QHash<QString, QStringList> byId = references(testData + "/" + set + "/" + transcription);
            QVERIFY2(!byId.isEmpty(), set);
            for (auto it = byId.begin(); it != byId.end(); ++it) {
                const QString path = testData + "/" + set + "/" + it.key() + ".wav";
                QVERIFY2(QFile::exists(path), qPrintable(path));
                recordings << Recording{path, it.value()};
            }
        }
        // QHash iterates in no fixed order; sorting by path makes the runs and their log
        // comparable.
        std::sort(recordings.begin(), recordings.end(), [](const Recording &a, const Recording &b) { return a.path < b.path; });
    }

    void wordsComeOutTimedAndAsAccurateAsTheRecogniser()
    {
        QList<QStringList> commands;
        for (const Recording &recording : recordings)
            commands << QStringList{TRASCRIVI_PROGRAM, recording.path, "en-US"};
        const bool toolThere = !QStandardPaths::findExecutable("pocketsphinx_continuous").isEmpty();
        if (toolThere) {
            // These follow all the trascrivi commands, so the tool's output for recording i is at
            // recordings.size() + i.
            for (const Recording &recording : recordings)
                commands << QStringList{"pocketsphinx_continuous", "-infile", recording.path, "-logfn", "/dev/null"};
        }
        const QList<QByteArray> outputs = runAll(commands);

        // Two times with two decimals, then the word. Fillers such as "<sil>" or "[NOISE]" and
        // numbered variants such as "the(2)" do not match. The single-character alternative is
        // there because the other one needs at least two.
        static const QRegularExpression format("^(\\d+\\.\\d\\d) (\\d+\\.\\d\\d) ([^\\s<\\[()]|[^\\s<\\[][^()]*[^\\s()])$");
        int referenceWords = 0, errors = 0, toolErrors = 0;
        for (qsizetype i = 0; i < recordings.size(); ++i) {
            const Recording &recording = recordings[i];
            QVERIFY2(!outputs[i].isNull(), qPrintable(recording.path));
            // An empty output fails here too. The newline is then chopped off, as split would
            // otherwise yield an empty last line that fails the format.
            QVERIFY2(outputs[i].endsWith('\n'), qPrintable(recording.path));
            QStringList words;
            double previousStart = 0.0;
            for (const QByteArray &line : outputs[i].chopped(1).split('\n')) {
                const QRegularExpressionMatch match = format.match(QString::fromUtf8(line));
                QVERIFY2(match.hasMatch(), line.constData());
                const double start = match.captured(1).toDouble(), end = match.captured(2).toDouble();
                // Starts may be equal but never go back; a word may overlap the one before it.
                QVERIFY2(start >= previousStart && end >= start, line.constData());
                previousStart = start;
                words << match.captured(3);
            }
            // Only this recording must come out word for word; errors in the others just count
            // towards the rate.
            if (recording.path.endsWith("goforward.wav"))
                QCOMPARE(words, recording.reference);
            referenceWords += int(recording.reference.size());
            errors += editDistance(recording.reference, words);
            if (toolThere) {
                const QByteArray toolOutput = outputs[recordings.size() + i];
                QVERIFY2(!toolOutput.isNull(), qPrintable("pocketsphinx_continuous " + recording.path));
                toolErrors += editDistance(recording.reference, wordsOf(QString::fromUtf8(toolOutput)));
            }
            qInfo("%s: %s", qPrintable(QFileInfo(recording.path).fileName()), qPrintable(words.join(' ')));
        }

        // Errors are pooled over all recordings, so long ones weigh more. The divisor is at least
        // 4, from goforward.wav.
        const double wer = 100.0 * errors / referenceWords;
        qInfo("word error rate over %d reference words: trascrivi %.1f %%", referenceWords, wer);
        if (!toolThere)
            QSKIP("pocketsphinx_continuous is not installed: no recogniser figure to compare with");
        const double toolWer = 100.0 * toolErrors / referenceWords;
        qInfo("word error rate over %d reference words: pocketsphinx_continuous %.1f %%", referenceWords, toolWer);
        // The margin is in percentage points, not a ratio: a tool at 20 % allows up to 25 %.
        QVERIFY2(wer <= toolWer + 5.0, qPrintable(QString("%1 % against %2 %").arg(wer).arg(toolWer)));
    }
};

QTEST_GUILESS_MAIN(TrascriviRecordingsTest)
#include "TrascriviRecordingsTest.moc"
