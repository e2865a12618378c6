// The voice gate on material like the server's vocal tracks, made by
// song-material.sh: espeak-ng's voice in English and Italian over chords,
// bass and drums at 20, 10 and 5 dB, with an intro, gaps and an outro, and
// the accompaniment alone. Not one frame of a verse may be held back;
// most of the music between verses is.

#include "whisper/LogMelSpectrogram.h"
#include "whisper/VoiceGate.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Checks the voice gate at two levels: 10 ms frames of generated audio, and word timings written
// out as text. For the audio tests a script makes a WAV in the shared temporary folder, samples()
// turns it into floats through sox, and gate() returns one flag per frame to hold against the
// known verse times or against silence of the voice. Files made for one data row are reused by
// later rows that need the same audio. The word tests need no audio: wordsFrom and voiceFrom parse
// short strings, and textOf writes the result back for comparison.
struct Verse
{
    double start = 0, end = 0;
};

// "the 1.63 2.21, rain 2.31 2.60" as words, and back.
std::vector<WordTiming::Word> wordsFrom(const QString &text)
{
    std::vector<WordTiming::Word> words;
    for (const QString &item : text.split(',', Qt::SkipEmptyParts)) {
        // Each item must have exactly the three fields word, start and end, as they are indexed
        // unchecked; a word can therefore hold no space or comma.
        const QStringList parts = item.split(' ', Qt::SkipEmptyParts);
        words.push_back({parts[0].toStdString(), parts[1].toDouble(), parts[2].toDouble()});
    }
    return words;
}

// Times are written with two decimals, so a computed start such as 2.0 - 0.2 compares equal to
// "1.80" whatever its last binary digits.
QString textOf(const std::vector<WordTiming::Word> &words)
{
    QStringList items;
    for (const WordTiming::Word &word : words)
        items << QStringLiteral("%1 %2 %3").arg(QString::fromStdString(word.text)).arg(word.start, 0, 'f', 2).arg(word.end, 0, 'f', 2);
    return items.join(", ");
}

// Voiced stretches "2.0 4.0, 8.0 9.0" (seconds) as one flag per 10 ms over 12 s.
std::vector<bool> voiceFrom(const QString &text)
{
    std::vector<bool> voice(1200, false);
    for (const QString &item : text.split(',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(' ', Qt::SkipEmptyParts);
        // Rounded rather than truncated, since a decimal times 100 can land just under the whole
        // number, as 0.29 does. The end is exclusive: "2.0 4.0" sets flags 200 to 399. No stretch
        // may end after 12.0, the length of the vector.
        for (auto f = std::size_t(std::lround(parts[0].toDouble() * 100)); f < std::size_t(std::lround(parts[1].toDouble() * 100)); ++f)
            voice[f] = true;
    }
    return voice;
}

} // namespace

class VoiceGateTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        // A timeout, a crash and a non-zero exit all count as failure. The program's standard
        // error is logged here because callers see only the bool.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning() << program << arguments << process.readAllStandardError();
            return false;
        }
        return true;
    }

    // The file as 16 kHz mono samples, read back through sox.
    std::vector<float> samples(const QString &wav) const
    {
        const QString raw = wav + ".f32";
        // Failure is reported as an empty vector, so callers must check the size before they judge
        // the gate on it.
        if (!run("sox", {wav, "-t", "f32", "-r", "16000", "-c", "1", raw}))
            return {};
        QFile in(raw);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = in.readAll();
        // The f32 file is bare samples without a header, so its size alone gives the count.
        std::vector<float> result(std::size_t(bytes.size()) / sizeof(float));
        std::memcpy(result.data(), bytes.constData(), result.size() * sizeof(float));
        return result;
    }

private slots:
    void initTestCase() { QVERIFY(folder.isValid()); }

    void versesPassAndTheMusicBetweenIsHeldBack_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("snr");
        QTest::addColumn<int>("widening");
        // The recogniser's mel rows: 80, or whisper-large-v3's 128, for
        // which the gate reads 80 rows of its own.
        QTest::addColumn<int>("rows");
        // 2 row counts x 2 languages x 3 levels x 2 widenings make 24 rows. The values are cast to
        // the exact column types, which QTest requires of streamed data.
        for (const int rows : {80, 128})
            for (const char *language : {"en", "it"})
                for (const int snr : {20, 10, 5}) {
                    QTest::addRow("%s, %d dB, heard, %d rows", language, snr, rows)
                        << QString(language) << snr << int(VoiceGate::hearingWidening) << rows;
                    QTest::addRow("%s, %d dB, words, %d rows", language, snr, rows)
                        << QString(language) << snr << int(VoiceGate::wordWidening) << rows;
                }
    }

    // The gate as the recogniser asks it, for a spectrogram of `rows`.
    static std::vector<bool> gate(const std::vector<float> &audio, std::size_t rows, std::size_t frames, std::size_t widening)
    {
        LogMelSpectrogram spectrogram(rows);
        spectrogram.compute(audio);
        // With the measured row count the spectrogram is enough; otherwise measure() is given the
        // audio as well.
        if (rows == VoiceGate::measuredRows)
            return VoiceGate::voiced(spectrogram, frames, widening);
        return VoiceGate::voiced(VoiceGate::measure(spectrogram, audio, frames), widening);
    }

    void versesPassAndTheMusicBetweenIsHeldBack()
    {
        QFETCH(QString, language);
        QFETCH(int, snr);
        QFETCH(int, widening);
        QFETCH(int, rows);
        const QString song = folder.filePath(QStringLiteral("song-%1-%2.wav").arg(language).arg(snr));
        // The name holds only language and level, so one song serves four rows: both widenings at
        // both row counts.
        if (!QFile::exists(song))
            QVERIFY(run("sh", {SONG_MATERIAL, "song", song, language, QString::number(snr), "4"}));
        QList<Verse> verses;
        QFile voice(song + ".voice");
        QVERIFY(voice.open(QIODevice::ReadOnly | QIODevice::Text));
        while (!voice.atEnd()) {
            const QList<QByteArray> fields = voice.readLine().split(' ');
            verses.append({fields.value(0).toDouble(), fields.value(1).toDouble()});
        }
        // The same 4 was passed to the script. A missing or extra line in the .voice file would
        // shift what counts as verse, so it stops the test here.
        QCOMPARE(verses.size(), 4);

        const std::vector<float> audio = samples(song);
        QVERIFY(!audio.empty());
        const std::size_t frames = audio.size() / LogMelSpectrogram::hop;
        const std::vector<bool> voiced = gate(audio, std::size_t(rows), frames, std::size_t(widening));
        // Checked before the loop, which indexes voiced by every frame up to this count.
        QCOMPARE(voiced.size(), frames);

        QStringList lost;
        std::size_t music = 0, musicPassed = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            const double second = double(f) / 100.0;
            // Verses are half-open: one from 2.0 to 4.0 covers frames 200 to 399, and frame 400
            // already counts as music.
            const bool inVerse = std::any_of(verses.begin(), verses.end(),
                                             [&](const Verse &v) { return second >= v.start && second < v.end; });
            // Collected rather than failed at once, so the message lists every lost moment.
            if (inVerse && !voiced[f])
                lost << QString::number(second, 'f', 2);
            if (!inVerse) {
                ++music;
                musicPassed += voiced[f];
            }
        }
        QVERIFY2(lost.isEmpty(), qPrintable("voice held back at " + lost.join(' ')));
        // Strictly less than half may pass: 499 of 1000 frames is accepted, 500 is not.
        QVERIFY2(musicPassed * 2 < music, qPrintable(QStringLiteral("%1 of %2 frames of music passed").arg(musicPassed).arg(music)));
    }

    void accompanimentAloneIsHeldBack_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("80 rows") << 80;
        QTest::newRow("128 rows") << 128;
    }

    void accompanimentAloneIsHeldBack()
    {
        QFETCH(int, rows);
        const QString accompaniment = folder.filePath("accompaniment.wav");
        if (!QFile::exists(accompaniment))
            QVERIFY(run("sh", {SONG_MATERIAL, "accompaniment", accompaniment, "25"}));
        const std::vector<float> audio = samples(accompaniment);
        // 25 s at 16 kHz is 400000 samples, and 160 may be missing. Without this check a failed
        // conversion would give no frames and so pass the zero count below.
        QVERIFY(audio.size() >= 25 * 16000 - 160);
        const std::vector<bool> voiced
            = gate(audio, std::size_t(rows), audio.size() / LogMelSpectrogram::hop, VoiceGate::hearingWidening);
        QCOMPARE(std::count(voiced.begin(), voiced.end(), true), 0);
    }

    void startOnVoice_data()
    {
        QTest::addColumn<QString>("voice");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("placed");
        QTest::addColumn<int>("dropped");
        // Voice begins at 2.0 and the moved start is 1.80, 0.2 s ahead of it. The next row's 1.85
        // already lies within that margin and is left alone.
        QTest::newRow("a line's first word started on the music before it")
            << "2.0 4.0" << "the 1.63 2.21, rain 2.31 2.60" << "the 1.80 2.21, rain 2.31 2.60" << 0;
        QTest::newRow("a start just before the gate's voice stands")
            << "2.0 4.0" << "the 1.85 2.21, rain 2.31 2.60" << "the 1.85 2.21, rain 2.31 2.60" << 0;
        // Both words go to 7.80, 0.2 s before the voice at 8.0. The end of "we", 5.00, would then
        // precede its start, so it is raised to 7.80 too and the word has no length.
        QTest::newRow("a word spread over a gap goes with the next line's voice")
            << "0.0 1.0, 8.0 9.0" << "moon 0.50 1.00, we 1.90 5.00, were 7.60 8.50"
            << "moon 0.50 1.00, we 7.80 7.80, were 7.80 8.50" << 0;
        // Voice does return at 9.0, but no word here reaches it. "vento" starts 1.6 s after the
        // line's voice ended, whereas "moon" in the next row, 0.53 s after, is kept.
        QTest::newRow("words in the music after a line, with no voice to come, are dropped")
            << "0.0 1.0, 9.0 10.0" << "basso 0.50 1.00, vento 2.60 2.70, canta 4.10 5.70" << "basso 0.50 1.00" << 2;
        QTest::newRow("a line's last word timed late stands")
            << "0.0 1.0, 9.0 10.0" << "silver 0.40 0.90, moon 1.53 1.63" << "silver 0.40 0.90, moon 1.53 1.63" << 0;
        QTest::newRow("a line's last word just after its voice stands")
            << "0.0 1.0, 9.0 10.0" << "silver 0.40 0.90, moon 1.20 1.30" << "silver 0.40 0.90, moon 1.20 1.30" << 0;
        QTest::newRow("a start in a short dip inside a line stands")
            << "0.0 1.0, 1.3 2.0" << "oh 1.10 1.60, yes 1.60 1.90" << "oh 1.10 1.60, yes 1.60 1.90" << 0;
        QTest::newRow("a voiced start stands, whatever follows it")
            << "0.0 1.0" << "low 0.80 3.00" << "low 0.80 3.00" << 0;
        // 0.70 s after the voice ended is too late to stand, but the word runs on into the voice
        // from 3.0, so it is moved to 2.80 and its end kept.
        QTest::newRow("a late word in the music moves onto its own voice")
            << "0.0 1.0, 3.0 4.0" << "sun 1.70 3.40" << "sun 2.80 3.40" << 0;
        QTest::newRow("no voice anywhere: nothing is kept") << "" << "you 1.00 1.50" << "" << 1;
    }

    // The gate's decision at word level: a word the alignment started in
    // the music starts where its voice does, or goes.
    void startOnVoice()
    {
        QFETCH(QString, voice);
        QFETCH(QString, words);
        QFETCH(QString, placed);
        QFETCH(int, dropped);
        std::vector<WordTiming::Word> result = wordsFrom(words);
        // Edits the words in place and returns how many it removed, so it has to run before the
        // text is compared.
        QCOMPARE(VoiceGate::startOnVoice(result, voiceFrom(voice)), std::size_t(dropped));
        QCOMPARE(textOf(result), placed);
    }

    // The threshold holds for 80 rows; a 128-row model (whisper-large-v3)
    // has other distances, and the gate lets it all through rather than
    // cut a voice it was never measured on.
    void everythingPassesWithRowsItWasNotMeasuredOn()
    {
        // A name of its own, because this one lasts 20 s and the other accompaniment test expects
        // 25 s in its file.
        const QString accompaniment = folder.filePath("accompaniment-128.wav");
        QVERIFY(run("sh", {SONG_MATERIAL, "accompaniment", accompaniment, "20"}));
        const std::vector<float> audio = samples(accompaniment);
        QVERIFY(!audio.empty());
        LogMelSpectrogram spectrogram(128);
        spectrogram.compute(audio);
        // Calls voiced() on the 128-row spectrogram directly, without the measure() step that
        // gate() takes for such a model.
        const std::vector<bool> voiced = VoiceGate::voiced(spectrogram, audio.size() / LogMelSpectrogram::hop);
        QCOMPARE(std::count(voiced.begin(), voiced.end(), true), std::ptrdiff_t(voiced.size()));
    }
};

QTEST_GUILESS_MAIN(VoiceGateTest)
#include "VoiceGateTest.moc"
