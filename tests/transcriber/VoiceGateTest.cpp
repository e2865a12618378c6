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

struct Verse
{
    double start = 0, end = 0;
};

} // namespace

class VoiceGateTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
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
        if (!run("sox", {wav, "-t", "f32", "-r", "16000", "-c", "1", raw}))
            return {};
        QFile in(raw);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = in.readAll();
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
        if (!QFile::exists(song))
            QVERIFY(run("sh", {SONG_MATERIAL, "song", song, language, QString::number(snr), "4"}));
        QList<Verse> verses;
        QFile voice(song + ".voice");
        QVERIFY(voice.open(QIODevice::ReadOnly | QIODevice::Text));
        while (!voice.atEnd()) {
            const QList<QByteArray> fields = voice.readLine().split(' ');
            verses.append({fields.value(0).toDouble(), fields.value(1).toDouble()});
        }
        QCOMPARE(verses.size(), 4);

        const std::vector<float> audio = samples(song);
        QVERIFY(!audio.empty());
        const std::size_t frames = audio.size() / LogMelSpectrogram::hop;
        const std::vector<bool> voiced = gate(audio, std::size_t(rows), frames, std::size_t(widening));
        QCOMPARE(voiced.size(), frames);

        QStringList lost;
        std::size_t music = 0, musicPassed = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            const double second = double(f) / 100.0;
            const bool inVerse = std::any_of(verses.begin(), verses.end(),
                                             [&](const Verse &v) { return second >= v.start && second < v.end; });
            if (inVerse && !voiced[f])
                lost << QString::number(second, 'f', 2);
            if (!inVerse) {
                ++music;
                musicPassed += voiced[f];
            }
        }
        QVERIFY2(lost.isEmpty(), qPrintable("voice held back at " + lost.join(' ')));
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
        QVERIFY(audio.size() >= 25 * 16000 - 160);
        const std::vector<bool> voiced
            = gate(audio, std::size_t(rows), audio.size() / LogMelSpectrogram::hop, VoiceGate::hearingWidening);
        QCOMPARE(std::count(voiced.begin(), voiced.end(), true), 0);
    }

    // The threshold holds for 80 rows; a 128-row model (whisper-large-v3)
    // has other distances, and the gate lets it all through rather than
    // cut a voice it was never measured on.
    void everythingPassesWithRowsItWasNotMeasuredOn()
    {
        const QString accompaniment = folder.filePath("accompaniment-128.wav");
        QVERIFY(run("sh", {SONG_MATERIAL, "accompaniment", accompaniment, "20"}));
        const std::vector<float> audio = samples(accompaniment);
        QVERIFY(!audio.empty());
        LogMelSpectrogram spectrogram(128);
        spectrogram.compute(audio);
        const std::vector<bool> voiced = VoiceGate::voiced(spectrogram, audio.size() / LogMelSpectrogram::hop);
        QCOMPARE(std::count(voiced.begin(), voiced.end(), true), std::ptrdiff_t(voiced.size()));
    }
};

QTEST_GUILESS_MAIN(VoiceGateTest)
#include "VoiceGateTest.moc"
