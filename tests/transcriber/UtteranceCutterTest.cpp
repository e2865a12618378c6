// Where the recording is cut into utterances for the decoder: loud
// stretches joined across short pauses, padded, never longer than the cap.

#include "pocketsphinx/UtteranceCutter.h"

#include <QtTest>

using Spans = QList<QPair<int, int>>;      // [first, last) frames
using Expected = QList<QPair<int, int>>;

namespace {

// 10 ms frame energies: a floor of -60 dB with -20 dB stretches.
std::vector<float> energies(int frames, const Spans &loud, float floor = -60.0f)
{
    std::vector<float> energy(static_cast<std::size_t>(frames), floor);
    for (const auto &[first, last] : loud)
        for (int i = first; i < last; ++i)
            energy[static_cast<std::size_t>(i)] = -20.0f;
    return energy;
}

Expected cut(const std::vector<float> &energy)
{
    Expected found;
    for (const UtteranceCutter::Utterance &u : UtteranceCutter().cut(energy))
        found << qMakePair(int(u.startFrame), int(u.endFrame));
    return found;
}

} // namespace

class UtteranceCutterTest : public QObject
{
    Q_OBJECT

private slots:
    void cutsAtPauses_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<Spans>("loud");
        QTest::addColumn<Expected>("utterances");

        QTest::newRow("one word, padded by 0.1 s") << 500 << Spans{{100, 150}} << Expected{{90, 160}};
        QTest::newRow("padding stops at the file's ends") << 200 << Spans{{5, 60}, {150, 198}} << Expected{{0, 70}, {140, 200}};
        QTest::newRow("a pause under 0.4 s stays inside") << 500 << Spans{{100, 150}, {180, 230}} << Expected{{90, 240}};
        QTest::newRow("a pause of 0.4 s or more cuts") << 500 << Spans{{100, 150}, {190, 240}} << Expected{{90, 160}, {180, 250}};
        QTest::newRow("a click is no speech") << 500 << Spans{{100, 103}, {300, 350}} << Expected{{290, 360}};
        QTest::newRow("nothing loud") << 500 << Spans{} << Expected{};
    }

    void cutsAtPauses()
    {
        QFETCH(int, frames);
        QFETCH(Spans, loud);
        QFETCH(Expected, utterances);

        QCOMPARE(cut(energies(frames, loud)), utterances);
    }

    void silenceAndSteadyNoiseGiveNothing()
    {
        QCOMPARE(cut(std::vector<float>(1000, -100.0f)), Expected{});
        std::vector<float> noise(1000);
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = -30.0f + float(i % 7) * 0.5f; // within 3 dB
        QCOMPARE(cut(noise), Expected{});
        QCOMPARE(cut({}), Expected{});
    }

    void quietStretchesBelowTheLoudestAreLeftOut()
    {
        // Over digital silence, a murmur 40 dB below the loudest frame is
        // background, however far above the floor it is.
        std::vector<float> energy = energies(600, {{100, 150}}, -100.0f);
        for (int i = 300; i < 400; ++i)
            energy[std::size_t(i)] = -60.0f;
        QCOMPARE(cut(energy), (Expected{{90, 160}}));
    }

    void longSpeechIsSplitAtItsQuietestFrame()
    {
        // 70 s without a pause, a dip between syllables every 0.1 s and a
        // deeper one (a breath) at 25 s, 40 s and 62 s.
        std::vector<float> energy = energies(7200, {{100, 7100}});
        for (int i = 105; i < 7100; i += 10)
            energy[std::size_t(i)] = -35.0f;
        for (int breath : {2500, 4000, 6200})
            energy[std::size_t(breath)] = -45.0f;

        QCOMPARE(cut(energy), (Expected{{90, 2500}, {2500, 4000}, {4000, 6200}, {6200, 7110}}));
    }
};

QTEST_GUILESS_MAIN(UtteranceCutterTest)
#include "UtteranceCutterTest.moc"
