// The pieces of the Whisper engine that can go wrong quietly: the time
// warping that places tokens on the audio, the smoothing before it, and
// the log-mel front end the model hears through, the move of word starts
// onto the voice's onsets, and the times as the transcript prints them.

#include "whisper/LogMelSpectrogram.h"
#include "whisper/WordTiming.h"

#include <QtTest>

#include <cmath>
#include <numbers>

using Path = std::vector<std::pair<std::size_t, std::size_t>>;
Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(std::vector<float>)
using Times = std::vector<std::pair<double, double>>;
Q_DECLARE_METATYPE(Times)

class WordTimingTest : public QObject
{
    Q_OBJECT

private slots:
    void warp_data()
    {
        QTest::addColumn<std::vector<float>>("cost");
        QTest::addColumn<int>("rows");
        QTest::addColumn<Path>("expected");
        QTest::newRow("diagonal") << std::vector<float>{0, 5, 5, 5, 0, 5, 5, 5, 0} << 3 << Path{{0, 0}, {1, 1}, {2, 2}};
        // The second token is cheap from the fourth frame on: it starts there.
        QTest::newRow("late second token") << std::vector<float>{-1, -1, -1, 4, 4, 4, 4, 4, -1, -1} << 2
                                           << Path{{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}};
        // More tokens than frames: several tokens share a frame.
        QTest::newRow("tall") << std::vector<float>{0, 1, 0, 1, 1, 0} << 3 << Path{{0, 0}, {1, 0}, {2, 1}};
        QTest::newRow("one cell") << std::vector<float>{3} << 1 << Path{{0, 0}};
    }

    void warp()
    {
        QFETCH(std::vector<float>, cost);
        QFETCH(int, rows);
        QFETCH(Path, expected);
        const Path path = WordTiming::warp(cost, std::size_t(rows), cost.size() / std::size_t(rows));
        QCOMPARE(path, expected);
    }

    // Levels per 10 ms as a sung line gives them: "every" with a shallow
    // dip before its second syllable, a rest, "night", a rest, and "to"
    // whose consonant rises before its vowel. The alignment heads put each
    // start early, in the previous word's sound. Between the notes: silence,
    // or an instrumental bed.
    void snapToOnsets_data()
    {
        QTest::addColumn<float>("between");
        QTest::newRow("clean") << -120.0f;
        QTest::newRow("over a bed") << -40.0f;
    }

    void snapToOnsets()
    {
        QFETCH(float, between);
        std::vector<float> levels(300, between);
        const auto fill = [&](double from, double to, float level) {
            for (auto f = std::size_t(std::lround(from * 100)); f < std::size_t(std::lround(to * 100)); ++f)
                levels[f] = level;
        };
        fill(0.50, 0.72, -15);
        fill(0.72, 0.86, -32); // the dip inside "every"
        fill(0.86, 1.00, -20);
        fill(1.10, 1.50, -15);
        fill(1.80, 1.95, -30); // the "t"
        fill(1.95, 2.05, -34);
        fill(2.05, 2.50, -15);
        std::vector<WordTiming::Word> words{{" every", 0.30, 0.66}, {" night", 0.66, 1.36}, {" to", 1.36, 2.30}};
        WordTiming::snapToOnsets(words, levels, -45.0f);
        // The second syllable of "every" rises by 12 dB: not a new word.
        QCOMPARE_LT(std::abs(words[0].start - 0.50), 0.011);
        QCOMPARE_LT(std::abs(words[1].start - 1.10), 0.011);
        QCOMPARE_LT(std::abs(words[2].start - 1.80), 0.011);
        for (const WordTiming::Word &word : words)
            QCOMPARE_GE(word.end, word.start);
    }

    // A held note shows no onset: the heads' time stands, and a start is
    // never moved before the previous word's.
    void snapToOnsetsWithoutARise()
    {
        std::vector<float> levels(300, -120.0f);
        for (std::size_t f = 50; f < 300; ++f)
            levels[f] = -15.0f;
        std::vector<WordTiming::Word> words{{" hold", 0.40, 1.20}, {" on", 1.20, 2.00}};
        WordTiming::snapToOnsets(words, levels, -45.0f);
        QCOMPARE_LT(std::abs(words[0].start - 0.50), 0.011);
        QCOMPARE(words[1].start, 1.20);
    }

    // whisper-tiny's heads put a start near its note but reach into the
    // next word, whose onset is the stronger: each word gets its own
    // onset, and a word with no strong rise near it keeps the heads' time.
    void assignOnsets()
    {
        std::vector<float> levels(400, -120.0f);
        const auto fill = [&](double from, double to, float level) {
            for (auto f = std::size_t(std::lround(from * 100)); f < std::size_t(std::lround(to * 100)); ++f)
                levels[f] = level;
        };
        fill(0.50, 1.00, -30); // "hold", softly
        fill(1.10, 1.60, -10); // "on", loud
        fill(1.70, 2.60, -12); // "to", then "me" on the same breath
        std::vector<WordTiming::Word> words{
            {" hold", 0.42, 1.40}, {" on", 1.08, 1.90}, {" to", 1.62, 2.20}, {" me", 2.30, 2.55}};
        WordTiming::assignOnsets(words, levels, -45.0f);
        QCOMPARE_LT(std::abs(words[0].start - 0.50), 0.011);
        QCOMPARE_LT(std::abs(words[1].start - 1.10), 0.011);
        QCOMPARE_LT(std::abs(words[2].start - 1.70), 0.011);
        QCOMPARE(words[3].start, 2.30);
        for (const WordTiming::Word &word : words)
            QCOMPARE_GE(word.end, word.start);
    }

    // Levels as (from, to, dB) pieces over silence, whisper-tiny's words,
    // and the starts expected (a negative one: the heads' start stands).
    void assignOnsetsAtTheVoice_data()
    {
        QTest::addColumn<Times>("pieces");
        QTest::addColumn<Times>("heads");
        QTest::addColumn<std::vector<float>>("pieceLevels");
        QTest::addColumn<std::vector<float>>("expected");
        // "to": its consonant rises weakly (13 dB) out of the rest, its
        // vowel strongly out of the consonant; the word begins with the
        // consonant.
        QTest::newRow("consonant before the vowel")
            << Times{{0.50, 1.20}, {1.70, 1.88}, {1.88, 2.60}} << Times{{0.45, 1.62}, {1.62, 2.40}}
            << std::vector<float>{-15, -42, -15} << std::vector<float>{0.50, 1.70};
        // The same with a consonant too soft for a rise of its own, under
        // the audible level.
        QTest::newRow("a consonant under the audible level")
            << Times{{0.50, 1.20}, {1.70, 1.85}, {1.85, 2.60}} << Times{{0.45, 1.62}, {1.62, 2.40}}
            << std::vector<float>{-15, -47, -15} << std::vector<float>{0.50, 1.70};
        // "ground" sets in with a flicker, two strong rises 60 ms apart
        // where the heads put both "the" (whose own note is earlier) and
        // "ground": one onset, so "the" keeps its note.
        QTest::newRow("a flicker is one onset")
            << Times{{0.50, 1.00}, {1.10, 1.60}, {1.73, 1.76}, {1.76, 1.79}, {1.79, 2.50}}
            << Times{{0.45, 1.70}, {1.80, 1.86}, {1.86, 2.40}} << std::vector<float>{-15, -15, -20, -50, -15}
            << std::vector<float>{0.50, 1.10, 1.73};
        // "the morning": the heads squeeze "the" into 50 ms on "mor", so
        // its note is the one before, and "ning" is no word's.
        QTest::newRow("a word squeezed onto the next")
            << Times{{0.50, 1.00}, {1.10, 1.60}, {1.80, 2.00}, {2.10, 2.60}}
            << Times{{0.45, 1.75}, {1.75, 1.80}, {1.80, 2.40}} << std::vector<float>{-15, -15, -15, -15}
            << std::vector<float>{0.50, 1.10, 1.80};
    }

    void assignOnsetsAtTheVoice()
    {
        QFETCH(Times, pieces);
        QFETCH(Times, heads);
        QFETCH(std::vector<float>, pieceLevels);
        QFETCH(std::vector<float>, expected);
        std::vector<float> levels(300, -120.0f);
        for (std::size_t p = 0; p < pieces.size(); ++p)
            for (auto f = std::size_t(std::lround(pieces[p].first * 100)); f < std::size_t(std::lround(pieces[p].second * 100)); ++f)
                levels[f] = pieceLevels[p];
        std::vector<WordTiming::Word> words;
        for (const auto &[start, end] : heads)
            words.push_back({" word", start, end});
        WordTiming::assignOnsets(words, levels, -45.0f);
        for (std::size_t w = 0; w < words.size(); ++w) {
            QVERIFY2(std::abs(words[w].start - expected[w]) < 0.011,
                     qPrintable(QString("word %1 starts at %2").arg(w).arg(words[w].start)));
            QCOMPARE_GE(words[w].end, words[w].start);
        }
    }

    // Times as printed, in hundredths: in order, never overlapping, never
    // without length, never before what was delivered before.
    void separate_data()
    {
        QTest::addColumn<Times>("given");
        QTest::addColumn<double>("earliest");
        QTest::addColumn<Times>("expected");
        QTest::newRow("start moved onto its end") << Times{{1.00, 1.00}, {1.50, 2.00}} << 0.0
                                                  << Times{{1.00, 1.10}, {1.50, 2.00}};
        QTest::newRow("overlapping the next") << Times{{1.00, 1.80}, {1.50, 2.00}} << 0.0
                                              << Times{{1.00, 1.50}, {1.50, 2.00}};
        QTest::newRow("two on one onset") << Times{{1.00, 1.20}, {1.00, 1.40}} << 0.0
                                          << Times{{1.00, 1.01}, {1.01, 1.40}};
        QTest::newRow("before the words delivered") << Times{{1.50, 2.50}, {2.50, 2.60}} << 2.0
                                                    << Times{{2.00, 2.50}, {2.50, 2.60}};
        QTest::newRow("ends in the next hundredth") << Times{{1.004, 1.006}} << 0.0 << Times{{1.00, 1.10}};
    }

    void separate()
    {
        QFETCH(Times, given);
        QFETCH(double, earliest);
        QFETCH(Times, expected);
        std::vector<WordTiming::Word> words;
        for (const auto &[start, end] : given)
            words.push_back({" word", start, end});
        WordTiming::separate(words, earliest);
        QCOMPARE(words.size(), expected.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            QCOMPARE_LT(std::abs(words[i].start - expected[i].first), 1e-9);
            QCOMPARE_LT(std::abs(words[i].end - expected[i].second), 1e-9);
        }
    }

    void medianFilterRemovesSpikesAndMirrorsEdges()
    {
        std::vector<float> values{0, 0, 9, 0, 0, 0, 0, 0, /* second row */ 5, 1, 1, 1, 1, 1, 1, 7};
        WordTiming::medianFilter(values, 2, 8, 3);
        // Mirrored, an edge value sits between copies of its neighbour.
        QCOMPARE(values, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
        // A width wider than the row leaves it alone rather than reading past it.
        std::vector<float> shortRow{1, 9, 2};
        WordTiming::medianFilter(shortRow, 1, 3, 7);
        QCOMPARE(shortRow, (std::vector<float>{1, 9, 2}));
    }

    void spectrogramOfATone()
    {
        // One second of 1 kHz; the frames follow the 10 ms hop, with 30 s of
        // silence after the audio.
        std::vector<float> tone(16000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 16000.0));
        LogMelSpectrogram spectrogram(80);
        spectrogram.compute(tone);
        QCOMPARE(spectrogram.frames(), std::size_t((16000 + 480000) / 160));

        // In the middle of the tone the loudest band is the one around
        // 1 kHz: on Slaney's scale 1000 Hz is mel 15 of 45.25 at 8 kHz, the
        // centre of band 26 of 80.
        std::size_t loudest = 0;
        for (std::size_t m = 1; m < 80; ++m)
            if (spectrogram.at(m, 50) > spectrogram.at(loudest, 50))
                loudest = m;
        QVERIFY2(loudest == 26, qPrintable(QString::number(loudest)));
        // The silence after it is floored 8 (in log10) below the loudest value.
        const float top = spectrogram.at(loudest, 50);
        QCOMPARE(spectrogram.at(40, 1000), top - 2.0f);
    }
};

QTEST_GUILESS_MAIN(WordTimingTest)
#include "WordTimingTest.moc"
