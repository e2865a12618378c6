// The program's logic against a scripted speech service: what the result
// collector makes of runs, and what every failure leaves on the streams.

#include "FakeSpeechService.h"
#include "cli/StandardStreams.h"
#include "cli/TranscriptFormat.h"
#include "cli/TrascriviProgram.h"

#include <QFile>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>

using Results = std::vector<TranscriptionResult>;
using Calls = QStringList;
// Test table cells are held by meta type, so the vector has to be declared as one before addColumn
// and QFETCH can use it as a column.
Q_DECLARE_METATYPE(Results)

namespace {

TextRun timed(const char *text, double start, double duration)
{
    return {text, AudioTimeRange{start, duration}};
}

TextRun untimed(const char *text)
{
    return {text, std::nullopt};
}

TranscriptionResult result(std::vector<TextRun> runs)
{
    return {AttributedText{std::move(runs)}};
}

// A code of -1 means that the temporary files could not be opened and the program was not called.
struct Outcome
{
    int code;
    QByteArray output;
    QByteArray error;
};

// Opens the file anew by name, so reading starts at its beginning wherever the descriptor used for
// writing stands. The marker returned on failure matches no expected text, so an unreadable file
// cannot pass for an empty one.
QByteArray contents(const QTemporaryFile &file)
{
    QFile reader(file.fileName());
    return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray("<unreadable>");
}

// Calls the program in this process, with two temporary files in the place of standard output and
// standard error.
Outcome run(FakeSpeechService &speech, std::vector<std::string> args = {"trascrivi", "voce.wav", "en-US"})
{
    QTemporaryFile output, error;
    if (!output.open() || !error.open())
        return {-1, {}, {}};
    // The files are declared before the streams, so their descriptors outlive the object that
    // holds them.
    const StandardStreams streams(output.handle(), error.handle());
    const int code = TrascriviProgram::run(args, speech, streams);
    // The files are read while streams still exists, so the program's text must have reached them
    // by the time its run returns.
    return {code, contents(output), contents(error)};
}

// As a string list the calls can be compared by QCOMPARE, which names the first index that
// differs.
Calls callsMade(const FakeSpeechService &speech)
{
    Calls made;
    for (const std::string &call : speech.calls)
        made << QString::fromStdString(call);
    return made;
}

} // namespace

class TranscriptionTest : public QObject
{
    Q_OBJECT

private slots:
    void collectorWritesTimedTrimmedRuns_data()
    {
        QTest::addColumn<Results>("results");
        QTest::addColumn<QByteArray>("transcript");

        // The end written is start plus duration, 0.46 + 0.18 = 0.64. The words come from two
        // results, and the border between them leaves no mark in the transcript.
        QTest::newRow("words in arrival order, one line feed after the last")
            << Results{result({timed(" go", 0.46, 0.18), timed(" forward", 0.64, 0.53)}), result({timed("ten", 1.17, 0.36)})}
            << QByteArray("0.46 0.64 go\n0.64 1.17 forward\n1.17 1.53 ten\n");
        QTest::newRow("a run without a time range gives no line")
            << Results{result({untimed("hello"), timed(" world", 1.0, 1.0)})} << QByteArray("1.00 2.00 world\n");
        // Blank goes beyond ASCII here: the third run holds a no-break space, an ideographic space
        // and a line separator. The "x" shows that the runs after blank ones are still written.
        QTest::newRow("blank runs give no line")
            << Results{result({timed(" ", 0, 1), timed("\n\t\r\n", 1, 1), timed("\u00a0\u3000\u2028", 2, 1), timed("x", 3, 1)})}
            << QByteArray("3.00 4.00 x\n");
        // A word too short for two decimals keeps its line, although its start and end then read
        // the same.
        QTest::newRow("0 to 0.004 s rounds to 0.00 0.00")
            << Results{result({timed("tick", 0.0, 0.004)})} << QByteArray("0.00 0.00 tick\n");
        QTest::newRow("trimmed at both ends, inside unchanged")
            << Results{result({timed(" \t perché  no,\u00a0tu?\r\n ", 1.5, 0.25)})}
            << QByteArray("1.50 1.75 perché  no,\u00a0tu?\n");
        QTest::newRow("no results: nothing written") << Results{} << QByteArray();
        // The last result has no runs at all, which must be as harmless as runs that are left out.
        QTest::newRow("only untimed and blank runs: nothing written")
            << Results{result({untimed("a"), timed("  ", 1, 1)}), result({})} << QByteArray();
    }

    void collectorWritesTimedTrimmedRuns()
    {
        QFETCH(Results, results);
        QFETCH(QByteArray, transcript);

        FakeSpeechService speech({results});
        const Outcome outcome = run(speech);

        QCOMPARE(outcome.code, 0);
        QCOMPARE(outcome.output, transcript);
        QCOMPARE(outcome.error, QByteArray());
        // A run without a time range gives no line, so the program has to ask the service for the
        // ranges; the comparison also fails if it asks for more.
        QVERIFY(speech.attributeOptions == std::set<AttributeOption>{AttributeOption::audioTimeRange});
    }

    void timesAreFormattedAsPrintfInTheCLocale()
    {
        // Values at or near a rounding border. 2.675 is stored slightly below its decimal value
        // and prints as 2.67; 0.125 is exact, a true tie, and glibc rounds it to the even 0.12,
        // where scaling by 100 and rounding half up would give 0.13.
        for (double seconds : {0.0, 0.004, 0.005, 0.015, 0.125, 1.005, 2.675, 59.995, 3599.999, 1e7 + 0.005}) {
            char expected[128];
            std::snprintf(expected, sizeof expected, "%.2f %.2f ", seconds, seconds + 0.5);
            QCOMPARE(QByteArray::fromStdString(TranscriptFormat::timePrefix(seconds, seconds + 0.5)), QByteArray(expected));
        }
    }

    void stepsRunInOrder_data()
    {
        QTest::addColumn<bool>("audioConsumed");
        QTest::addColumn<Calls>("calls");

        // Both endings share these five steps; the last call alone depends on whether the analysis
        // consumed audio.
        const Calls before{"makeTranscriber", "assetInstallationRequest", "makeAnalyzer", "openAudioFile", "analyzeSequence"};
        QTest::newRow("audio consumed: finalised through its end") << true << (before + Calls{"finalizeAndFinish"});
        QTest::newRow("no audio: cancelled at once") << false << (before + Calls{"cancelAndFinishNow"});
    }

    void stepsRunInOrder()
    {
        QFETCH(bool, audioConsumed);
        QFETCH(Calls, calls);

        FakeSpeechService::Script script;
        script.results = {result({timed("hi", 0.5, 0.25)})};
        // Left at its default, lastAudio stands for consumed audio; without a value the program
        // has to cancel instead of finalising.
        if (!audioConsumed)
            script.lastAudio = std::nullopt;
        FakeSpeechService speech(script);
        // Also covers a language written as a POSIX locale name and two surplus arguments, neither
        // of which may change the calls.
        const Outcome outcome = run(speech, {"trascrivi", "voce.wav", "en_US.UTF-8", "ignored", "too"});

        QCOMPARE(outcome.code, 0);
        // The results are written with status 0 in both rows, so cancelling for want of audio is
        // not a failure.
        QCOMPARE(outcome.output, QByteArray("0.50 0.75 hi\n"));
        QCOMPARE(callsMade(speech), calls);
    }

    void failuresDropTheTranscript_data()
    {
        QTest::addColumn<QString>("failingStep");
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<Calls>("calls");

        // The calls tell how far each failure lets the program go: a broken results sequence shows
        // after finalising, a failed analysis leads to cancelling, and a failed installation ends
        // before an analyzer exists.
        QTest::newRow("results sequence fails after results")
            << "sequence" << QByteArray("errore: il servizio vocale si è interrotto\n")
            << Calls{"makeTranscriber", "assetInstallationRequest", "makeAnalyzer", "openAudioFile", "analyzeSequence", "finalizeAndFinish"};
        QTest::newRow("analysis fails")
            << "analysis" << QByteArray("errore: analisi non riuscita\n")
            << Calls{"makeTranscriber", "assetInstallationRequest", "makeAnalyzer", "openAudioFile", "analyzeSequence", "cancelAndFinishNow"};
        QTest::newRow("model installation fails, before the file is opened")
            << "installation" << QByteArray("errore: modello non installabile\n")
            << Calls{"makeTranscriber", "assetInstallationRequest"};
    }

    void failuresDropTheTranscript()
    {
        QFETCH(QString, failingStep);
        QFETCH(QByteArray, error);
        QFETCH(Calls, calls);

        FakeSpeechService::Script script;
        // Both results are there to be gathered, yet none of their text may reach the output. The
        // program therefore cannot write each result as it arrives; it has to hold the transcript
        // until the sequence has ended well.
        script.results = {result({timed("gathered", 0.0, 1.0)}), result({timed("lost", 1.0, 1.0)})};
        if (failingStep == "sequence")
            script.sequenceFailure = "il servizio vocale si è interrotto";
        else if (failingStep == "analysis")
            script.analysisFailure = "analisi non riuscita";
        else
            script.installationFailure = "modello non installabile";
        FakeSpeechService speech(script);
        const Outcome outcome = run(speech);

        QCOMPARE(outcome.code, 5);
        QCOMPARE(outcome.output, QByteArray());
        QCOMPARE(outcome.error, error);
        QCOMPARE(callsMade(speech), calls);
    }

    void unsupportedLanguageStopsFirst()
    {
        FakeSpeechService speech({});
        // The file does not exist, so status 4 with silent streams and no service calls shows that
        // the language is checked before anything touches the file.
        const Outcome outcome = run(speech, {"trascrivi", "/no/such/file.wav", "it-IT"});

        QCOMPARE(outcome.code, 4);
        QCOMPARE(outcome.output, QByteArray());
        QCOMPARE(outcome.error, QByteArray());
        QVERIFY(speech.calls.empty());
    }

    void tooFewArgumentsGiveUsage()
    {
        // The first list spells out its type because the loop deduces the element type from it;
        // the second is then converted to match.
        for (const std::vector<std::string> &args : {std::vector<std::string>{"trascrivi"}, {"trascrivi", "voce.wav"}}) {
            FakeSpeechService speech({});
            const Outcome outcome = run(speech, args);
            QCOMPARE(outcome.code, 2);
            QCOMPARE(outcome.output, QByteArray());
            QCOMPARE(outcome.error, QByteArray("uso: trascrivi voce.wav lingua\n"));
        }
    }
};

// Runs on a QCoreApplication, so no display is needed. The class is defined in this source file,
// so its moc output has to be included here too.
QTEST_GUILESS_MAIN(TranscriptionTest)
#include "TranscriptionTest.moc"
