// Real audio through the library as built, through its C interface only.
#include "PitchShiftSettings.h"
#include "PitchShifter.h"
#include "SignalAnalysis.h"
#include "signalsmith.h"

#ifdef TIVORO_TEST_ENGINE_PhaseVocoder
#include "PhaseVocoderChoice.h"
#endif
#ifdef TIVORO_TEST_ENGINE_RubberBand
#include "RubberBandEngine.h"
#endif
#ifdef TIVORO_TEST_ENGINE_SignalsmithStretch
#include "SignalsmithStretchEngine.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace SignalAnalysis;

namespace {

using Channels = std::vector<std::vector<float>>;

constexpr double rate = 44100;

// What each engine is held to. Tivoro's phase vocoder is built to be exact
// in pitch and, within an octave, in lag; and keeping formants, it leaves a
// lone tone's level alone (a tone has no envelope to keep). Rubber Band 3.1
// is exact in pitch, its lag is off by up to about 5 ms at an octave
// (measured), and keeping formants it turns a lone tone an octave away down
// by 15 to 30 dB.
// The phase vocoder also keeps every partial of a chord at its own
// frequency and level, however close or quiet, and puts next to nothing
// before an onset; Rubber Band 3.1 leaves a click train's onsets only 6 dB
// above what comes before them at +3 semitones (measured).
// Signalsmith Stretch (only in a benchmark build) is off by a few cents,
// by how much depending on where a tone falls among its bins: 7.0 cents on
// the 440 Hz tone an octave up with formants kept, 4.7 at most in the other
// cases here (and 11 cents for 436 Hz an octave down with formants). The
// engine called directly, with its default preset and its own setters,
// gives the very same, in double precision too (measured). Its 120 ms
// frames put a burst two octaves down partly ahead of itself: 2.3e-4 rms
// before the burst's time, where the other engines stay below 1e-4; again
// the same called directly (measured; 4.2e-5 an octave down).
#if defined(TIVORO_TEST_ENGINE_PhaseVocoder)
constexpr double pitchToleranceCents = 1;
constexpr bool lagExactWithinAnOctave = true;
constexpr bool keepsToneLevelWithFormants = true;
constexpr bool keepsEveryPartial = true;
constexpr bool keepsOnsetsClean = true;
// Keeping formants, the vowel's harmonics at +5 semitones lie this close to
// its envelope (RMS, dB): the resonances between two harmonics included.
constexpr double keptEnvelopeMisfitDb = 0.9;
// ... and an octave down too, where its upper harmonics come from partials
// 40 to 80 dB below the resonances they land in (Rubber Band 3.1 misses the
// vowel's envelope there by 13 dB, measured).
constexpr bool keepsTheEnvelopeAnOctaveDown = true;
constexpr double leakBeforeBurstBeyondAnOctave = 1e-4;
// Every channel's bins turn by the same phase: what lies between the
// channels (level and phase differences, coherence) comes out as it went in.
constexpr bool keepsTheStereoImage = true;
// The lag is the same at every shift, and downward the band reaches the
// shifted half rate.
constexpr bool lagIsTheSameAtEveryShift = true;
constexpr bool keepsTheWholeBandDownward = true;
constexpr bool keepsAVoicesLevelWithFormants = true;
#elif defined(TIVORO_TEST_ENGINE_RubberBand)
constexpr double pitchToleranceCents = 5;
constexpr bool lagExactWithinAnOctave = false;
constexpr bool keepsToneLevelWithFormants = false;
constexpr bool keepsEveryPartial = false;
constexpr bool keepsOnsetsClean = false;
constexpr double keptEnvelopeMisfitDb = 6;
constexpr bool keepsTheEnvelopeAnOctaveDown = false;
constexpr double leakBeforeBurstBeyondAnOctave = 1e-4;
constexpr bool keepsTheStereoImage = false;
constexpr bool lagIsTheSameAtEveryShift = false;
constexpr bool keepsTheWholeBandDownward = false;
constexpr bool keepsAVoicesLevelWithFormants = false;
#else
constexpr double pitchToleranceCents = 8;
constexpr bool lagExactWithinAnOctave = false;
constexpr bool keepsToneLevelWithFormants = false;
constexpr bool keepsEveryPartial = false;
constexpr bool keepsOnsetsClean = false;
constexpr double keptEnvelopeMisfitDb = 30;
constexpr bool keepsTheEnvelopeAnOctaveDown = false;
constexpr double leakBeforeBurstBeyondAnOctave = 3e-4;
constexpr bool keepsTheStereoImage = false;
constexpr bool lagIsTheSameAtEveryShift = false;
constexpr bool keepsTheWholeBandDownward = false;
constexpr bool keepsAVoicesLevelWithFormants = false;
#endif

struct HandleDeleter {
    void operator()(void *handle) const { ss_delete(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

Handle makeHandle(int channels, int keepFormants, double sampleRate, double semitones)
{
    return Handle(ss_new(channels, keepFormants, sampleRate, semitones));
}

// Streams `input` through the handle in calls of `block` frames, starting
// at `from`. Every call gets output blocks filled with NaN and followed by
// guard samples: all `frames` samples must be written, none beyond.
class Streamer {
public:
    Streamer(void *handle, int channels, int block)
        : handle(handle)
        , block(block)
        , outputs(channels, std::vector<float>(block + guard))
        , inputPointers(channels)
        , outputPointers(channels)
    {
    }

    void run(const Channels &input, Channels &output, std::size_t from, std::size_t to)
    {
        for (std::size_t position = from; position < to; position += block) {
            const int frames = static_cast<int>(std::min<std::size_t>(block, to - position));
            for (std::size_t c = 0; c < outputs.size(); ++c) {
                std::fill(outputs[c].begin(), outputs[c].end(), std::numeric_limits<float>::quiet_NaN());
                inputPointers[c] = input[c].data() + position;
                outputPointers[c] = outputs[c].data();
            }
            ss_process(handle, inputPointers.data(), outputPointers.data(), frames);
            for (std::size_t c = 0; c < outputs.size(); ++c) {
                const auto written = std::count_if(outputs[c].begin(), outputs[c].begin() + frames,
                                                   [](float v) { return std::isfinite(v); });
                const auto touchedGuard = std::count_if(outputs[c].begin() + frames, outputs[c].end(),
                                                        [](float v) { return !std::isnan(v); });
                if (written != frames || touchedGuard != 0) {
                    ADD_FAILURE() << "call of " << frames << " frames at " << position << ", channel " << c << ": "
                                  << written << " samples written, " << touchedGuard << " beyond the block";
                    return;
                }
                std::copy_n(outputs[c].begin(), frames, output[c].begin() + position);
            }
        }
    }

private:
    static constexpr int guard = 16;
    void *handle;
    int block;
    Channels outputs;
    std::vector<const float *> inputPointers;
    std::vector<float *> outputPointers;
};

Channels process(void *handle, const Channels &input, int block)
{
    Channels output(input.size(), std::vector<float>(input[0].size()));
    Streamer(handle, static_cast<int>(input.size()), block).run(input, output, 0, input[0].size());
    return output;
}

float maxDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    float difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = std::max(difference, std::fabs(a[i] - b[i]));
    return difference;
}

// Something like music: a chord that changes, with harmonics, and bursts of
// noise, different in the two channels.
Channels musicLike(int frames)
{
    Channels music(2, std::vector<float>(frames));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    const double roots[] = {220, 261.63, 196, 293.66};
    for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        const double root = roots[(i / 11025) % 4];
        double left = 0;
        double right = 0;
        for (int h = 1; h <= 4; ++h) {
            left += std::sin(2 * std::numbers::pi * root * h * t) / h;
            right += std::sin(2 * std::numbers::pi * root * 1.5 * h * t + h) / h;
        }
        const float burst = (i % 22050) < 1500 ? 0.3f * noise(random) : 0.0f;
        music[0][i] = static_cast<float>(0.2 * left) + burst;
        music[1][i] = static_cast<float>(0.2 * right) - burst;
    }
    return music;
}

} // namespace

TEST(PitchShiftAudio, toneComesOutAtTheShiftedPitch)
{
    const struct {
        double sampleRate;
        double semitones;
        int keepFormants;
        double expected;
    } cases[] = {
        {44100, 3, 0, 523.2511},
        {44100, -12, 0, 220},
        {44100, 12, 0, 880},
        {44100, 0, 0, 440},
        {48000, 3, 0, 523.2511},
        {44100, 3, 1, 523.2511},
        {44100, -12, 1, 220},
        {44100, 12, 1, 880},
        {96000, -5, 1, 329.6276},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.semitones << " semitones at " << c.sampleRate << " Hz, formants "
                                        << c.keepFormants);
        const int frames = static_cast<int>(1.5 * c.sampleRate);
        const Channels input{sine(440, c.sampleRate, frames)};
        auto handle = makeHandle(1, c.keepFormants, c.sampleRate, c.semitones);
        const int latency = ss_latency(handle.get());
        ASSERT_LT(latency + c.sampleRate / 10, frames / 2);
        const Channels output = process(handle.get(), input, 1024);

        const int settled = latency + static_cast<int>(c.sampleRate / 10);
        const double frequency = zeroCrossingFrequency(output[0], settled, frames, c.sampleRate);
        EXPECT_NEAR(cents(frequency, c.expected), 0, pitchToleranceCents) << "measured " << frequency << " Hz";
        if (!c.keepFormants || c.semitones == 3 || keepsToneLevelWithFormants)
            EXPECT_GT(rms(output[0], settled, frames), 0.5 * rms(input[0], 0, frames));
    }
}

TEST(PitchShiftAudio, burstComesOutLatencySamplesLater)
{
    // An octave down, the burst's energy leaves Rubber Band 3.1 about 4.7 ms
    // later than the start delay it reports would have it (measured); within
    // 2 ms for the other shifts. The phase vocoder holds 0.5 ms within an
    // octave; two octaves down, where its analysis frames no longer overlap,
    // the burst comes out about 9 ms late.
    const struct {
        double semitones;
        double toleranceMs;
    } cases[] = {{0, 2}, {3, 2}, {-3, 2}, {5, 2}, {12, 2}, {-12, 6}, {24, 3}, {-24, 12}};
    const int frames = static_cast<int>(1.5 * rate);
    const int start = static_cast<int>(0.5 * rate);
    const int length = static_cast<int>(0.04 * rate);
    Channels input(2, std::vector<float>(frames));
    for (int i = 0; i < length; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / length);
        input[0][start + i] = input[1][start + i] = static_cast<float>(0.5 * window * std::sin(2 * std::numbers::pi * 1000 * i / rate));
    }
    const double inputCentre = energyCentre(input[0], 0, frames);

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.semitones << " semitones");
        auto handle = makeHandle(2, 0, rate, c.semitones);
        const int latency = ss_latency(handle.get());
        const Channels output = process(handle.get(), input, 512);
        EXPECT_EQ(ss_latency(handle.get()), latency);

        for (int channel = 0; channel < 2; ++channel) {
            const double lagMs = (energyCentre(output[channel], 0, frames) - inputCentre - latency) / rate * 1000;
            const bool exact = lagExactWithinAnOctave && std::abs(c.semitones) <= 12;
            EXPECT_NEAR(lagMs, 0, exact ? 0.5 : c.toleranceMs) << "latency " << latency << ", channel " << channel;
        }
        // Before the burst's time has come the output is silent.
        EXPECT_LT(rms(output[0], 0, start + latency - length),
                  std::abs(c.semitones) <= 12 ? 1e-4 : leakBeforeBurstBeyondAnOctave);
    }
}

TEST(PitchShiftAudio, theLagIsTheSameAtEveryShift)
{
    // A host changes key with a new handle: its timeline must not jump.
    if (!lagIsTheSameAtEveryShift)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    for (double sampleRate : {22050.0, 44100.0, 48000.0, 96000.0}) {
        for (int channels : {1, 2, 6}) {
            auto reference = makeHandle(channels, 0, sampleRate, 0);
            const int latency = ss_latency(reference.get());
            for (double semitones = -36; semitones <= 36; semitones += 0.75)
                for (int keepFormants : {0, 1}) {
                    auto handle = makeHandle(channels, keepFormants, sampleRate, semitones);
                    ASSERT_EQ(ss_latency(handle.get()), latency)
                        << sampleRate << " Hz, " << channels << " channels, " << semitones << " semitones";
                }
        }
    }
}

TEST(PitchShiftAudio, aSteadyToneComesOutWithoutAGap)
{
    // Every output sample is read from stretched audio that is complete at
    // the reported lag: one read too early would come out as a run of
    // silence in the middle of the tone.
    const int frames = static_cast<int>(1.2 * rate);
    const std::vector<float> tone = sine(997, rate, frames);
    for (double semitones : {-36.0, -24.0, -12.0, -7.0, -1.0, 0.0, 0.5, 7.0, 12.0, 24.0, 36.0}) {
        for (int block : {1, 333, 4096}) {
            SCOPED_TRACE(testing::Message() << semitones << " semitones, blocks of " << block);
            auto handle = makeHandle(1, 0, rate, semitones);
            const Channels output = process(handle.get(), Channels{tone}, block);
            int run = 0;
            int longest = 0;
            for (int i = ss_latency(handle.get()) + 4410; i < frames; ++i) {
                run = output[0][i] == 0.0f ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            EXPECT_LT(longest, 2);
        }
    }
}

TEST(PitchShiftAudio, downwardTheBandReachesTheShiftedHalfRate)
{
    // A true shift down keeps content up to r times the half rate (a
    // hi-hat's air at 16 to 18 kHz, a fourth down from 22 kHz), and folds
    // nothing back.
    const struct {
        double semitones;
        double frequency;
    } cases[] = {{-5, 21500}, {-1, 21800}, {-12, 21000}, {-0.5, 21900}, {0, 21000}};
    if (!keepsTheWholeBandDownward)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    const int frames = static_cast<int>(1.5 * rate);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz, " << c.semitones << " semitones");
        Channels input{sine(c.frequency, rate, frames, 0.2f)};
        for (int i = 0; i < frames; ++i)
            input[0][i] += 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / rate));
        auto handle = makeHandle(1, 0, rate, c.semitones);
        const Channels output = process(handle.get(), input, 1024);
        const int begin = ss_latency(handle.get()) + static_cast<int>(0.3 * rate);
        const int end = begin + 8820;
        const double ratio = std::pow(2.0, c.semitones / 12);
        const double expected = c.frequency * ratio;
        const Component found = strongestBetween(output[0], begin, end, expected - 20, expected + 20, 2, rate);
        EXPECT_NEAR(20 * std::log10(found.amplitude / 0.2), 0, 1);
        // Nothing between it and the half rate, nor folded below the tone
        // an octave and more.
        const Component above = strongestBetween(output[0], begin, end, expected + 60, rate / 2 - 20, 4, rate);
        const Component below = strongestBetween(output[0], begin, end, 1100, expected / 2, 4, rate);
        EXPECT_LT(20 * std::log10(above.amplitude / 0.2), -60) << "at " << above.frequency << " Hz";
        EXPECT_LT(20 * std::log10(below.amplitude / 0.2), -60) << "at " << below.frequency << " Hz";
    }
}

TEST(PitchShiftAudio, everyPartialComesOutAtItsShiftedFrequencyAndLevel)
{
    // Two notes whose partials share bins (52 Hz apart, two and a half bins
    // of a 46 ms frame), and a partial 90 dB below a loud one, far from it.
    struct Partial {
        double frequency;
        double amplitude;
    };
    const struct {
        const char *name;
        double semitones;
        std::vector<Partial> partials;
    } cases[] = {
        {"two close notes, down a semitone", -1, {{277.18, 0.2}, {329.63, 0.2}}},
        {"two close notes, up a fourth", 5, {{277.18, 0.2}, {329.63, 0.2}}},
        {"a partial 90 dB down", -1, {{440, 0.5}, {3520, 0.5 * std::pow(10.0, -90 / 20.0)}}},
        // Upward the band reaches up to near the output's half rate.
        {"a partial that lands at 20.6 kHz, up an octave", 12, {{1000, 0.2}, {10300, 0.2}}},
        {"a partial that lands at 19.8 kHz, up a fourth", 5, {{1000, 0.2}, {14800, 0.2}}},
    };
    if (!keepsEveryPartial)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    const int frames = static_cast<int>(2.5 * rate);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Channels input(1, std::vector<float>(frames, 0.0f));
        for (const auto &p : c.partials)
            for (int i = 0; i < frames; ++i)
                input[0][i] += static_cast<float>(p.amplitude * std::sin(2 * std::numbers::pi * p.frequency * i / rate));
        auto handle = makeHandle(1, 0, rate, c.semitones);
        const Channels output = process(handle.get(), input, 1024);
        const int begin = ss_latency(handle.get()) + static_cast<int>(0.3 * rate);
        const double ratio = std::pow(2.0, c.semitones / 12);
        for (const auto &p : c.partials) {
            // The strongest component within 3 Hz of where the partial
            // belongs, on a grid of 0.02 Hz.
            const double expected = p.frequency * ratio;
            const Component found = strongestBetween(output[0], begin, frames, expected - 3, expected + 3, 0.02, rate);
            EXPECT_NEAR(cents(found.frequency, expected), 0, 1)
                << p.frequency << " Hz partial found at " << found.frequency << " Hz";
            EXPECT_NEAR(20 * std::log10(found.amplitude / p.amplitude), 0, 1.5) << p.frequency << " Hz partial";
        }
    }
}

TEST(PitchShiftAudio, closePartialsKeepASteadyLevel)
{
    // Two partials 48.5 Hz apart (2.25 bins of a 46 ms frame), held: each
    // one's level, in Blackman windows of 80 ms every 10 ms, may not vary
    // by more than 0.05 dB (standard deviation over time). A pair that lost
    // its joint fit now and then came out beating by 0.07 to 0.15 dB.
    if (!keepsEveryPartial)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    const double partials[][2] = {{831.51, 0.1}, {880, 0.075}};
    const int frames = static_cast<int>(2.5 * rate);
    Channels input(1, std::vector<float>(frames, 0.0f));
    for (int i = 0; i < frames; ++i)
        for (const auto &p : partials)
            input[0][i] += static_cast<float>(p[1] * std::sin(2 * std::numbers::pi * p[0] * i / rate));
    const int window = static_cast<int>(0.08 * rate);
    for (double semitones : {-5.0, 1.0, 12.0}) {
        SCOPED_TRACE(testing::Message() << semitones << " semitones");
        auto handle = makeHandle(1, 0, rate, semitones);
        const Channels output = process(handle.get(), input, 1024);
        const double ratio = std::pow(2.0, semitones / 12);
        for (const auto &p : partials) {
            std::vector<double> levels;
            for (int at = ss_latency(handle.get()) + static_cast<int>(0.3 * rate); at + window < frames; at += static_cast<int>(0.01 * rate)) {
                std::complex<double> sum = 0;
                for (int i = 0; i < window; ++i) {
                    const double x = 2 * std::numbers::pi * i / window;
                    const double w = 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
                    sum += w * static_cast<double>(output[0][at + i]) * std::polar(1.0, -2 * std::numbers::pi * p[0] * ratio * i / rate);
                }
                levels.push_back(20 * std::log10(std::abs(sum) + 1e-12));
            }
            double mean = 0;
            for (double l : levels)
                mean += l / levels.size();
            double variance = 0;
            for (double l : levels)
                variance += (l - mean) * (l - mean) / levels.size();
            EXPECT_LT(std::sqrt(variance), 0.05) << p[0] << " Hz partial";
        }
    }
}

TEST(PitchShiftAudio, closePartialsLeaveNothingBesideThem)
{
    // A chord whose partials crowd (A major, six partials each, some two
    // bins of a 46 ms frame apart): what the output holds between 10 and
    // 40 Hz away from every partial where it belongs, against the whole,
    // in dB. Side lobes of a crowded partial that were turned with its
    // neighbour's phase left a skirt there.
    if (!keepsEveryPartial)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    const double notes[] = {220, 277.18, 329.63};
    const int frames = static_cast<int>(2.5 * rate);
    Channels input(1, std::vector<float>(frames, 0.0f));
    for (int i = 0; i < frames; ++i)
        for (int n = 0; n < 3; ++n)
            for (int h = 1; h <= 6; ++h)
                input[0][i] += static_cast<float>(0.08 / h * std::sin(2 * std::numbers::pi * notes[n] * h * i / rate + n + 0.7 * h));
    for (double semitones : {-1.0, 1.0}) {
        SCOPED_TRACE(testing::Message() << semitones << " semitones");
        auto handle = makeHandle(1, 0, rate, semitones);
        const Channels output = process(handle.get(), input, 1024);
        const int begin = ss_latency(handle.get()) + static_cast<int>(0.5 * rate);
        const double ratio = std::pow(2.0, semitones / 12);
        std::vector<double> expected;
        for (double note : notes)
            for (int h = 1; h <= 6; ++h)
                expected.push_back(ratio * note * h);
        double beside = 0;
        double on = 0;
        for (double f : expected) {
            on += std::pow(amplitudeAt(output[0], begin, frames, f, rate), 2);
            for (double d = 10; d <= 40; d += 2)
                for (double g : {f - d, f + d}) {
                    bool away = true;
                    for (double e : expected)
                        away = away && std::abs(g - e) >= 10;
                    if (away)
                        beside += std::pow(amplitudeAt(output[0], begin, frames, g, rate), 2);
                }
        }
        EXPECT_LT(10 * std::log10(beside / on), -44);
    }
}

TEST(PitchShiftAudio, onsetsComeOutWithNothingBeforeThem)
{
    // Bursts of noise that start at once and die away within 30 ms, every
    // 250 ms: the energy of the 20 ms before each onset, where it belongs
    // in the output, against the 20 ms after.
    if (!keepsOnsetsClean)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    const int frames = static_cast<int>(3 * rate);
    Channels input(1, std::vector<float>(frames, 0.0f));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<int> onsets;
    for (int at = static_cast<int>(0.5 * rate); at + 0.25 * rate < frames; at += static_cast<int>(0.25 * rate)) {
        onsets.push_back(at);
        for (int i = 0; i < 0.03 * rate; ++i)
            input[0][at + i] = static_cast<float>(0.5 * std::exp(-i / (0.006 * rate))) * noise(random);
    }
    const int window = static_cast<int>(0.02 * rate);
    for (double semitones : {-5.0, -12.0, 3.0}) {
        SCOPED_TRACE(testing::Message() << semitones << " semitones");
        auto handle = makeHandle(1, 0, rate, semitones);
        const Channels output = process(handle.get(), input, 512);
        const int latency = ss_latency(handle.get());
        double sum = 0;
        for (int onset : onsets) {
            const int at = onset + latency;
            const double before = rms(output[0], at - window, at);
            const double after = rms(output[0], at, at + window);
            sum += 20 * std::log10((before + 1e-12) / (after + 1e-12));
        }
        EXPECT_LT(sum / onsets.size(), -20);
    }
}

TEST(PitchShiftAudio, burstsShiftedUpDieAwayWithoutAHole)
{
    // Bursts of noise that start at once and die away with 15 ms: shifted
    // up, each comes out dying away as it went in. Over the 40 ms after
    // each onset (where it belongs in the output) the output's level in
    // slices of 2.5 ms may only fall, give or take the noise's own scatter:
    // the largest rise from one slice to the next, averaged over the
    // bursts. A frame that played the tail r times too fast left a hole
    // that the next frames filled again.
    if (!keepsOnsetsClean)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    const int frames = static_cast<int>(3 * rate);
    Channels input(1, std::vector<float>(frames, 0.0f));
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<int> onsets;
    for (int at = static_cast<int>(0.5 * rate); at + 0.25 * rate < frames; at += static_cast<int>(0.25 * rate + 101)) {
        onsets.push_back(at);
        for (int i = 0; i < 0.06 * rate; ++i)
            input[0][at + i] = static_cast<float>(0.5 * std::exp(-i / (0.015 * rate))) * noise(random);
    }
    const int slice = static_cast<int>(0.0025 * rate);
    for (double semitones : {5.0, 12.0}) {
        SCOPED_TRACE(testing::Message() << semitones << " semitones");
        auto handle = makeHandle(1, 0, rate, semitones);
        const Channels output = process(handle.get(), input, 512);
        const int latency = ss_latency(handle.get());
        double meanRise = 0;
        for (int onset : onsets) {
            double previous = 0;
            double rise = -100;
            for (int s = 0; s < 16; ++s) {
                const int at = onset + latency + s * slice;
                const double level = 20 * std::log10(rms(output[0], at, at + slice) + 1e-12);
                if (s > 0)
                    rise = std::max(rise, level - previous);
                previous = level;
            }
            meanRise += rise / onsets.size();
        }
        EXPECT_LT(meanRise, 4.0) << "the level rose by " << meanRise << " dB within a burst's decay";
    }
}

TEST(PitchShiftAudio, blockSizesDoNotChangeTheStream)
{
    // The engines have no randomness: cutting the audio differently must give
    // the very same samples as one long call.
    const struct {
        double semitones;
        int keepFormants;
    } cases[] = {{3, 0}, {-12, 1}};
    const Channels input = musicLike(static_cast<int>(2 * rate));
    for (const auto &c : cases) {
        auto reference = makeHandle(2, c.keepFormants, rate, c.semitones);
        const Channels whole = process(reference.get(), input, static_cast<int>(input[0].size()));
        ASSERT_GT(rms(whole[0], ss_latency(reference.get()), static_cast<int>(whole[0].size())), 0.05);

        for (int block : {1, 7, 64, 1024, 4096, 44100}) {
            SCOPED_TRACE(testing::Message() << c.semitones << " semitones, formants " << c.keepFormants << ", blocks of "
                                            << block);
            auto handle = makeHandle(2, c.keepFormants, rate, c.semitones);
            EXPECT_EQ(ss_latency(handle.get()), ss_latency(reference.get()));
            const Channels output = process(handle.get(), input, block);
            EXPECT_LE(maxDifference(output[0], whole[0]), 1e-6f);
            EXPECT_LE(maxDifference(output[1], whole[1]), 1e-6f);
        }
    }
}

TEST(PitchShiftAudio, handlesUsedAlternatelyDoNotInfluenceEachOther)
{
    const Channels input = musicLike(static_cast<int>(1.5 * rate));
    const int frames = static_cast<int>(input[0].size());
    const int block = 1024;

    auto up = makeHandle(2, 0, rate, 4);
    auto down = makeHandle(2, 1, rate, -7);
    Channels upOutput(2, std::vector<float>(frames));
    Channels downOutput(2, std::vector<float>(frames));
    Streamer upStreamer(up.get(), 2, block);
    Streamer downStreamer(down.get(), 2, block);
    for (int position = 0; position < frames; position += block) {
        const int end = std::min(frames, position + block);
        upStreamer.run(input, upOutput, position, end);
        downStreamer.run(input, downOutput, position, end);
    }

    auto upAlone = makeHandle(2, 0, rate, 4);
    auto downAlone = makeHandle(2, 1, rate, -7);
    const Channels upReference = process(upAlone.get(), input, block);
    const Channels downReference = process(downAlone.get(), input, block);
    for (int c = 0; c < 2; ++c) {
        EXPECT_LE(maxDifference(upOutput[c], upReference[c]), 1e-6f) << "channel " << c;
        EXPECT_LE(maxDifference(downOutput[c], downReference[c]), 1e-6f) << "channel " << c;
    }
    // The two really are different streams.
    EXPECT_GT(maxDifference(upOutput[0], downOutput[0]), 0.05f);
}

TEST(PitchShiftAudio, channelsStaySeparate)
{
    // Stereo, and three channels: a pair and one more, as an engine may
    // work on channels two at a time.
    const int frames = static_cast<int>(rate);
    for (int channels : {2, 3}) {
        for (int toneChannel = 0; toneChannel < channels; ++toneChannel) {
            for (int keepFormants : {0, 1}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, tone in channel " << toneChannel
                                                << ", formants " << keepFormants);
                Channels input(channels, std::vector<float>(frames, 0.0f));
                input[toneChannel] = sine(440, rate, frames);
                auto handle = makeHandle(channels, keepFormants, rate, 3);
                const Channels output = process(handle.get(), input, 1024);
                const int latency = ss_latency(handle.get());
                for (int c = 0; c < channels; ++c) {
                    if (c == toneChannel)
                        EXPECT_GT(rms(output[c], latency, frames), 0.1);
                    else
                        EXPECT_LT(rms(output[c], 0, frames), 1e-6) << "in channel " << c;
                }
            }
        }
    }
}

// Harmonic notes whose partials share bins, each panned by level (and, with
// `delay`, the second one later in the second channel by that many
// samples), their frequencies times `ratio`; `channels` channels, the ones
// beyond the pair mixes of the two.
Channels pannedMix(int channels, int frames, int delay, double ratio)
{
    struct Source {
        double fundamental;
        double left;
        double right;
        int delay;
    };
    const Source sources[] = {{196.0, 0.9, 0.25, 0}, {233.08, 0.25, 0.9, delay}, {293.66, 0.6, 0.5, 0}};
    Channels pair(2, std::vector<float>(frames, 0.0f));
    for (const Source &source : sources)
        for (int h = 1; h <= 12; ++h) {
            const double step = 2 * std::numbers::pi * source.fundamental * ratio * h / rate;
            for (int i = 0; i < frames; ++i) {
                const double value = 0.05 / h * std::sin(step * i + h);
                const double later = 0.05 / h * std::sin(step * (i - source.delay) + h);
                pair[0][i] += static_cast<float>(source.left * value);
                pair[1][i] += static_cast<float>(source.right * later);
            }
        }
    Channels mix(channels, std::vector<float>(frames));
    for (int c = 0; c < channels; ++c) {
        const float share = c == 0 ? 1.0f : (c == 1 ? 0.0f : 0.3f + 0.1f * static_cast<float>(c % 3));
        for (int i = 0; i < frames; ++i)
            mix[c][i] = share * pair[0][i] + (1 - share) * pair[1][i];
    }
    return mix;
}

TEST(PitchShiftAudio, channelsKeepTheirImage)
{
    // Sources panned by level share bins; turned on its own, each channel's
    // sum of them would take another phase, and the channels would drift
    // apart: a hollow image and a quieter downmix. What the channels should
    // give is the same mix of the sources at their shifted pitch.
    const struct {
        int channels;
        double semitones;
        int keepFormants;
        int delay;
    } cases[] = {
        {2, 7, 0, 0}, {2, -5, 0, 0}, {2, -12, 1, 0}, {2, 12, 1, 0}, {2, 3, 0, 9}, {2, -7, 1, 9}, {3, 5, 1, 0},
        {6, -3, 0, 0},
    };
    if (!keepsTheStereoImage)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    const int frames = static_cast<int>(2 * rate);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.semitones << " semitones, formants "
                                        << c.keepFormants << ", delay " << c.delay);
        const Channels input = pannedMix(c.channels, frames, c.delay, 1);
        const Channels ideal = pannedMix(c.channels, frames, c.delay, std::pow(2.0, c.semitones / 12));
        auto handle = makeHandle(c.channels, c.keepFormants, rate, c.semitones);
        const Channels output = process(handle.get(), input, 1024);
        const int settle = static_cast<int>(0.3 * rate);
        const int latency = ss_latency(handle.get());
        for (int second = 1; second < c.channels; ++second) {
            SCOPED_TRACE(testing::Message() << "channels 0 and " << second);
            const ChannelRelation expected = channelRelation(ideal[0], ideal[second], settle, frames - latency);
            const ChannelRelation out = channelRelation(output[0], output[second], settle + latency, frames);
            // (Partials of different sources 0.7 Hz apart, which no frame
            // tells apart, take one turn: that much of the image does
            // change.)
            EXPECT_NEAR(out.coherence, expected.coherence, 0.07);
            EXPECT_NEAR(out.meanPhaseDifference, expected.meanPhaseDifference, 0.15);
            EXPECT_NEAR(out.downmixDb, expected.downmixDb, 0.2);
        }
    }
}

TEST(PitchShiftAudio, channelsTurnTogether)
{
    // Every decision is taken on all channels at once and every channel's
    // bins take the same turn and gain: the channels' sum and difference
    // come out as the sum and difference of what the channels give.
    const struct {
        double semitones;
        int keepFormants;
    } cases[] = {{7, 0}, {-5, 1}, {12, 1}, {-12, 0}};
    if (!keepsTheStereoImage)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    const Channels input = musicLike(static_cast<int>(1.5 * rate));
    const int frames = static_cast<int>(input[0].size());
    Channels sumAndDifference(2, std::vector<float>(frames));
    for (int i = 0; i < frames; ++i) {
        sumAndDifference[0][i] = input[0][i] + input[1][i];
        sumAndDifference[1][i] = input[0][i] - input[1][i];
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.semitones << " semitones, formants " << c.keepFormants);
        auto direct = makeHandle(2, c.keepFormants, rate, c.semitones);
        auto turned = makeHandle(2, c.keepFormants, rate, c.semitones);
        const Channels output = process(direct.get(), input, 1024);
        const Channels turnedOutput = process(turned.get(), sumAndDifference, 1024);
        double error = 0;
        double signal = 0;
        for (int i = 0; i < frames; ++i) {
            const double sum = double(output[0][i]) + output[1][i];
            const double difference = double(output[0][i]) - output[1][i];
            error += std::pow(turnedOutput[0][i] - sum, 2) + std::pow(turnedOutput[1][i] - difference, 2);
            signal += sum * sum + difference * difference;
        }
        ASSERT_GT(signal, 0);
        EXPECT_LT(10 * std::log10(error / signal), -60);
    }
}

TEST(PitchShiftAudio, nonFiniteInputIsSilenceAndWritesNothing)
{
    const int frames = static_cast<int>(rate);
    Channels input{sine(440, rate, frames)};
    for (int i = 10000; i < 12000; ++i)
        input[0][i] = (i % 2) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    auto handle = makeHandle(1, 0, rate, 3);

    testing::internal::CaptureStderr();
    const Channels output = process(handle.get(), input, 1024);
    const std::string written = testing::internal::GetCapturedStderr();

    EXPECT_EQ(written.substr(0, 200), "");
    EXPECT_TRUE(std::all_of(output[0].begin(), output[0].end(), [](float v) { return std::isfinite(v); }));
    // The stream goes on after the bad samples.
    const int latency = ss_latency(handle.get());
    EXPECT_GT(rms(output[0], 12000 + latency + 4410, frames), 0.1);
}

TEST(PitchShiftAudio, handlesOnDifferentThreadsDoNotInfluenceEachOther)
{
    const Channels input = musicLike(static_cast<int>(rate));
    const double shifts[] = {3, -5, 7, -12};
    std::vector<Channels> concurrent(std::size(shifts));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(shifts); ++i) {
        threads.emplace_back([&, i] {
            auto handle = makeHandle(2, static_cast<int>(i % 2), rate, shifts[i]);
            concurrent[i] = process(handle.get(), input, 512);
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (std::size_t i = 0; i < std::size(shifts); ++i) {
        auto handle = makeHandle(2, static_cast<int>(i % 2), rate, shifts[i]);
        const Channels alone = process(handle.get(), input, 512);
        EXPECT_LE(maxDifference(concurrent[i][0], alone[0]), 1e-6f) << shifts[i] << " semitones";
        EXPECT_LE(maxDifference(concurrent[i][1], alone[1]), 1e-6f) << shifts[i] << " semitones";
    }
}

namespace {

// A vowel-like sound: a 150 Hz pulse train through two resonances, near 700
// and 1200 Hz.
struct Resonance {
    double frequency;
    double bandwidth;
};
const std::vector<Resonance> vowelResonances{{700, 90}, {1200, 110}};

double envelopeOf(const std::vector<Resonance> &resonances, double frequency)
{
    const std::complex<double> z = std::polar(1.0, 2 * std::numbers::pi * frequency / rate);
    std::complex<double> response = 1;
    for (const auto &r : resonances) {
        const double radius = std::exp(-std::numbers::pi * r.bandwidth / rate);
        const double angle = 2 * std::numbers::pi * r.frequency / rate;
        response /= 1.0 - 2 * radius * std::cos(angle) / z + radius * radius / (z * z);
    }
    return std::abs(response);
}

// Pulses every `period` samples through the resonances (the vowel: 150 Hz
// through its two).
std::vector<float> vowel(int frames, int period = 294, const std::vector<Resonance> &resonances = vowelResonances)
{
    std::vector<double> signal(frames, 0.0);
    for (int i = 0; i < frames; i += period)
        signal[i] = 1;
    for (const auto &r : resonances) {
        const double radius = std::exp(-std::numbers::pi * r.bandwidth / rate);
        const double a1 = 2 * radius * std::cos(2 * std::numbers::pi * r.frequency / rate);
        const double a2 = -radius * radius;
        double y1 = 0;
        double y2 = 0;
        for (double &x : signal) {
            const double y = x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            x = y;
        }
    }
    const double peak = std::abs(*std::max_element(signal.begin(), signal.end(),
                                                   [](double a, double b) { return std::abs(a) < std::abs(b); }));
    std::vector<float> scaled(frames);
    for (int i = 0; i < frames; ++i)
        scaled[i] = static_cast<float>(0.3 * signal[i] / peak);
    return scaled;
}

struct EnvelopeFit {
    double misfitToKept;    // dB against the envelope left in place
    double misfitToShifted; // dB against the envelope moved with the pitch
    double firstPeak;       // Hz, of the harmonics' levels
};

// Compares the levels of the output's harmonics (up to 3 kHz) with the
// resonances' envelope, once where it was and once moved by the shift; the
// overall gain is taken out. Each harmonic's level is taken where the
// engine puts it, within the pitch tolerance it is held to: a harmonic of a
// 1.8 s window 1.5 Hz off its place (1.2 cents at 2.2 kHz) would read 50 dB
// low at the exact frequency, which is a pitch error, not an envelope one.
EnvelopeFit fitEnvelope(const std::vector<float> &output, int begin, double fundamental, double ratio,
                        const std::vector<Resonance> &resonances = vowelResonances)
{
    std::vector<double> level;
    std::vector<double> kept;
    std::vector<double> shifted;
    const double tolerance = std::pow(2.0, pitchToleranceCents / 1200);
    for (int k = 1; k * fundamental < 3000; ++k) {
        const double f = k * fundamental;
        const Component harmonic = strongestBetween(output, begin, static_cast<int>(output.size()), f / tolerance,
                                                    f * tolerance, 0.25, rate);
        level.push_back(20 * std::log10(harmonic.amplitude));
        kept.push_back(20 * std::log10(envelopeOf(resonances, f)));
        shifted.push_back(20 * std::log10(envelopeOf(resonances, f / ratio)));
    }
    EnvelopeFit fit{envelopeMisfit(level, kept), envelopeMisfit(level, shifted), 0};
    for (std::size_t i = 1; i + 1 < level.size(); ++i) {
        if (level[i] > level[i - 1] && level[i] > level[i + 1]) {
            const double offset = 0.5 * (level[i - 1] - level[i + 1]) / (level[i - 1] - 2 * level[i] + level[i + 1]);
            fit.firstPeak = (i + 1 + offset) * fundamental;
            break;
        }
    }
    return fit;
}

} // namespace

TEST(PitchShiftAudio, formantFlagKeepsTheVowelEnvelope)
{
    const int frames = static_cast<int>(2 * rate);
    const Channels input{vowel(frames)};
    const double semitones = 5;
    const double ratio = std::pow(2.0, semitones / 12);

    auto kept = makeHandle(1, 1, rate, semitones);
    const EnvelopeFit withFlag =
        fitEnvelope(process(kept.get(), input, 1024)[0], ss_latency(kept.get()) + 4410, 150 * ratio, ratio);
    auto moved = makeHandle(1, 0, rate, semitones);
    const EnvelopeFit withoutFlag =
        fitEnvelope(process(moved.get(), input, 1024)[0], ss_latency(moved.get()) + 4410, 150 * ratio, ratio);

    // Without the flag the envelope moves up with the pitch, peak and all.
    EXPECT_LT(withoutFlag.misfitToShifted, 1.0);
    EXPECT_GT(withoutFlag.misfitToKept, 6.0);
    EXPECT_NEAR(withoutFlag.firstPeak / (700 * ratio), 1, 0.15);
    // With it the output's harmonics follow the envelope that stayed in
    // place far better than the moved one, and the first peak stays below
    // where the shift alone would take it.
    EXPECT_LT(withFlag.misfitToKept, 0.6 * withFlag.misfitToShifted)
        << "kept " << withFlag.misfitToKept << " dB, shifted " << withFlag.misfitToShifted << " dB";
    EXPECT_LT(withFlag.firstPeak, withoutFlag.firstPeak);
    EXPECT_LT(withFlag.misfitToKept, keptEnvelopeMisfitDb);
}

TEST(PitchShiftAudio, keepingFormantsKeepsAVoicesLevel)
{
    // Under each resonance a voice shifted up has fewer harmonics, and
    // each takes the resonance's level: the partials' balance is the
    // envelope's, but the level must stay the voice's (it came out up to
    // 7 dB quieter an octave up, and 2 dB louder an octave down).
    if (!keepsAVoicesLevelWithFormants)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    const int frames = static_cast<int>(2 * rate);
    for (int period : {294, 200}) {
        const Channels input{vowel(frames, period, {{700, 90}, {1200, 110}, {2600, 160}})};
        for (double semitones : {-12.0, -7.0, -2.0, 3.0, 7.0, 8.0, 12.0}) {
            SCOPED_TRACE(testing::Message() << "pulses every " << period << " samples, " << semitones << " semitones");
            auto handle = makeHandle(1, 1, rate, semitones);
            const Channels output = process(handle.get(), input, 1024);
            const int latency = ss_latency(handle.get());
            const double in = rms(input[0], 4410, frames - latency);
            const double out = rms(output[0], 4410 + latency, frames);
            EXPECT_NEAR(20 * std::log10(out / in), 0, 0.5);
        }
    }
}

TEST(PitchShiftAudio, keepingFormantsKeepsANoisyMixsLevel)
{
    // Noise under the vowel (breath, a snare's rattle), in bursts: its bins
    // have no partial's phase, the frames laid over each other no longer
    // add up in phase, and the sum came out quieter the further down it
    // went (a dB and a half an octave down). Keeping formants, the output
    // keeps the input's level all the same. (The noise lies well below the
    // band an octave up keeps.)
    if (!keepsAVoicesLevelWithFormants)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    const int frames = static_cast<int>(3 * rate);
    const std::vector<float> voice = vowel(frames, 200, {{700, 90}, {1200, 110}, {2600, 160}});
    std::vector<double> noise(frames);
    std::mt19937 random(17);
    std::uniform_real_distribution<double> uniform(-1, 1);
    for (int i = 0; i < frames; ++i)
        noise[i] = uniform(random) * ((i / 5512) % 2 ? 1.0 : 0.2);
    for (const Resonance r : {Resonance{2500, 400}, Resonance{4500, 600}}) {
        const double radius = std::exp(-std::numbers::pi * r.bandwidth / rate);
        const double a1 = 2 * radius * std::cos(2 * std::numbers::pi * r.frequency / rate);
        const double a2 = -radius * radius;
        double y1 = 0;
        double y2 = 0;
        for (double &x : noise) {
            const double y = (1 - radius) * x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            x = y;
        }
    }
    const double noiseRms = std::sqrt(std::inner_product(noise.begin(), noise.end(), noise.begin(), 0.0) / frames);
    const double voiceRms = rms(voice, 0, frames);
    Channels input(1, std::vector<float>(frames));
    for (int i = 0; i < frames; ++i)
        input[0][i] = static_cast<float>(0.5 * voice[i] + 0.5 * voiceRms * noise[i] / noiseRms);
    for (double semitones : {-12.0, -7.0, -3.0, 5.0, 12.0}) {
        SCOPED_TRACE(testing::Message() << semitones << " semitones");
        auto handle = makeHandle(1, 1, rate, semitones);
        const Channels output = process(handle.get(), input, 1024);
        const int latency = ss_latency(handle.get());
        const int settle = static_cast<int>(rate);
        const double in = rms(input[0], settle, frames - latency);
        const double out = rms(output[0], settle + latency, frames);
        const double levelChangeDb = 20 * std::log10(out / in);
        EXPECT_NEAR(levelChangeDb, 0, 0.5);
    }
}

TEST(PitchShiftAudio, anOctaveDownAVoiceKeepsItsUpperEnvelope)
{
    // An octave down, the output's harmonics up to 3 kHz come from partials
    // up to 6 kHz, 40 to 80 dB below the resonances they are moved into:
    // keeping formants, they take the envelope's level there all the same.
    // A gain limited to 40 dB, and an envelope that left out partials 80 dB
    // below the loudest, left the upper ones too quiet.
    if (!keepsTheEnvelopeAnOctaveDown)
        GTEST_SKIP() << "held to this by the phase vocoder only";
    const struct {
        const char *name;
        int period;
        std::vector<Resonance> resonances;
        double misfitDb; // at most, RMS over the harmonics up to 3 kHz
    } cases[] = {
        {"the vowel at 150 Hz", 294, vowelResonances, 1.05},
        {"a voice at 220 Hz with a third resonance at 2.6 kHz", 200, {{700, 90}, {1200, 110}, {2600, 160}}, 2.5},
    };
    const double semitones = -12;
    const double ratio = std::pow(2.0, semitones / 12);
    const int frames = static_cast<int>(2 * rate);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = makeHandle(1, 1, rate, semitones);
        const Channels output = process(handle.get(), {vowel(frames, c.period, c.resonances)}, 1024);
        const EnvelopeFit fit = fitEnvelope(output[0], ss_latency(handle.get()) + 4410, rate / c.period * ratio, ratio, c.resonances);
        EXPECT_LT(fit.misfitToKept, c.misfitDb) << "shifted " << fit.misfitToShifted << " dB";
    }
}

TEST(PitchShiftAudio, settingsAtAndBeyondTheEdgesGiveFiniteAudio)
{
    // Shifts past +-36 semitones run as +-36 (Rubber Band 3.1 reads past a
    // buffer further down, at -40 under valgrind), a NaN shift as none, and rates outside 8 kHz
    // to 384 kHz as the nearest limit: each of these handles streams music
    // and then silence, in blocks of every size, and all it gives is finite.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double sampleRate;
        double semitones;
        int keepFormants;
        double sameAsRate; // the handle must give exactly what this one gives
        double sameAsSemitones;
    } cases[] = {
        {48000, -48, 1, 48000, -36},
        {48000, -39.3, 0, 48000, -36},
        {192000, -39.3, 0, 192000, -36},
        {44100, 60, 1, 44100, 36},
        {44100, nan, 0, 44100, 0},
        {1, 3, 0, 8000, 3},
        {-44100, 3, 1, 8000, 3},
        {nan, -5, 0, 8000, -5},
        {1e9, 5, 1, 384000, 5},
    };
    const Channels music = musicLike(static_cast<int>(0.5 * rate));
    Channels input(2, std::vector<float>(3 * music[0].size(), 0.0f));
    for (int c = 0; c < 2; ++c)
        std::copy(music[c].begin(), music[c].end(), input[c].begin());
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.semitones << " semitones at " << c.sampleRate << " Hz, formants "
                                        << c.keepFormants);
        auto handle = makeHandle(2, c.keepFormants, c.sampleRate, c.semitones);
        auto reference = makeHandle(2, c.keepFormants, c.sameAsRate, c.sameAsSemitones);
        EXPECT_EQ(ss_latency(handle.get()), ss_latency(reference.get()));
        const Channels output = process(handle.get(), input, 777);
        const Channels expected = process(reference.get(), input, 4096);
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_TRUE(std::all_of(output[channel].begin(), output[channel].end(),
                                    [](float v) { return std::isfinite(v); }));
            EXPECT_LE(maxDifference(output[channel], expected[channel]), 1e-6f);
        }
    }
}

// A handle the machine has no memory for: in a child whose address space
// is held a little above what it already uses, the most channels at the
// highest rate. The host process must live on: ss_new gives null, or (for
// an engine that sets its buffers up at the first block) the block comes
// out silent, every sample written.
TEST(PitchShiftAudio, runningOutOfMemoryLeavesTheHostProcessAlive)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit leaves";
#else
    constexpr int channels = tivoro::pitchshift::PitchShiftSettings::maxChannels;
    constexpr int frames = 4096;
    constexpr int madeNone = 2;
    constexpr int blockNotSilent = 3;
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Everything the child needs besides the handle, before the limit.
        Channels in(channels, std::vector<float>(frames, 0.25f));
        Channels out(channels, std::vector<float>(frames, std::numeric_limits<float>::quiet_NaN()));
        std::vector<const float *> inputs;
        std::vector<float *> outputs;
        for (int c = 0; c < channels; ++c) {
            inputs.push_back(in[c].data());
            outputs.push_back(out[c].data());
        }
        long pages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (48u << 20);
        const rlimit limit{room, room};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(100);
        void *handle = ss_new(channels, 1, 384000, 3);
        if (!handle)
            _exit(madeNone);
        ss_process(handle, inputs.data(), outputs.data(), frames);
        for (const auto &channel : out)
            for (float sample : channel)
                if (sample != 0.0f)
                    _exit(blockNotSilent);
        ss_delete(handle);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(WEXITSTATUS(status), 100) << "the address space could not be limited";
    EXPECT_NE(WEXITSTATUS(status), blockNotSilent) << "a block without memory came out with sound in it";
    std::printf("%s\n", WEXITSTATUS(status) == madeNone ? "ss_new gave null" : "ss_new gave a handle, its block came out silent");
#endif
}

TEST(PitchShiftAudio, samplesNearTheFloatLimitGiveFiniteAudioAndTheStreamGoesOn)
{
    const int frames = static_cast<int>(1.5 * rate);
    struct Burst {
        const char *name;
        float (*sample)(int i, float tone);
    };
    const Burst bursts[] = {
        {"full-scale float limit, alternating", [](int i, float) { return (i % 2) ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max(); }},
        {"tone scaled to 1e38", [](int, float tone) { return tone * 2e38f; }},
        {"float limit held", [](int, float) { return std::numeric_limits<float>::max(); }},
        {"smallest subnormals", [](int i, float) { return (i % 2) ? std::numeric_limits<float>::denorm_min() : -std::numeric_limits<float>::denorm_min(); }},
    };
    for (const auto &burst : bursts) {
        for (int keepFormants : {0, 1}) {
            SCOPED_TRACE(testing::Message() << burst.name << ", formants " << keepFormants);
            Channels input{sine(440, rate, frames)};
            for (int i = 8000; i < 12000; ++i)
                input[0][i] = burst.sample(i, input[0][i]);
            auto handle = makeHandle(1, keepFormants, rate, -5);
            const Channels output = process(handle.get(), input, 1024);
            EXPECT_TRUE(std::all_of(output[0].begin(), output[0].end(), [](float v) { return std::isfinite(v); }));
            // Once the burst has passed through, the tone is back.
            const int latency = ss_latency(handle.get());
            EXPECT_GT(rms(output[0], 12000 + latency + 8820, frames), 0.1);
        }
    }
}

TEST(PitchShiftAudio, inputsTheFuzzerFoundGiveFiniteAudio)
{
    // Settings and a first call of 4000 frames that mixes NaN, infinities,
    // the float limits, the smallest subnormal and full scale: they once gave
    // NaN and infinities out (Rubber Band, 8 kHz, +24), and once made the
    // phase vocoder write before its input buffer (8 channels, 8 kHz, a shift
    // clamped to -36, where the analysis hop was longer than a frame).
    const struct {
        int channels;
        int keepFormants;
        double sampleRate;
        double semitones;
    } cases[] = {{2, 0, 8000, 24}, {8, 1, 8000, -59.999999999998316}, {3, 1, 8000, -36}, {1, 0, 384000, 36}};
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 1.0f, -1.0f};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, formants " << c.keepFormants << ", "
                                        << c.sampleRate << " Hz, " << c.semitones << " semitones");
        const int frames = 4000 + 3 * 4096;
        Channels input(c.channels, std::vector<float>(frames));
        std::mt19937 random(11);
        for (auto &channel : input)
            for (int i = 0; i < frames; ++i)
                channel[i] = i < 4000 ? values[random() % std::size(values)] : 0.25f * std::sin(0.05f * i);
        auto handle = makeHandle(c.channels, c.keepFormants, c.sampleRate, c.semitones);
        Channels output(c.channels, std::vector<float>(frames));
        Streamer streamer(handle.get(), c.channels, 4096);
        streamer.run(input, output, 0, 4000);
        streamer.run(input, output, 4000, frames);
        for (const auto &channel : output)
            EXPECT_TRUE(std::all_of(channel.begin(), channel.end(), [](float v) { return std::isfinite(v); }));
    }
}

TEST(PitchShiftAudio, libraryRunsTheEngineItWasBuiltWith)
{
    // The library file against the engine it names, driven directly with the
    // same settings: the same latency and the very same samples.
    using namespace tivoro::pitchshift;
    std::printf("engine of this library: %s\n", TIVORO_TEST_ENGINE_NAME);
    const Channels input = musicLike(static_cast<int>(rate));
    for (double semitones : {3.0, -7.0}) {
        SCOPED_TRACE(testing::Message() << TIVORO_TEST_ENGINE_NAME << ", " << semitones << " semitones");
#if defined(TIVORO_TEST_ENGINE_PhaseVocoder)
        auto engine = createPhaseVocoderEngine(rate);
#elif defined(TIVORO_TEST_ENGINE_RubberBand)
        auto engine = std::make_unique<RubberBandEngine>(rate, builtRubberBandVariant);
#else
        // Its random source is drawn on only when time is stretched more
        // than twofold, never at ratio 1: two engines give the same samples.
        auto engine = std::make_unique<SignalsmithStretchEngine>();
#endif
        PitchShifter direct(std::move(engine), PitchShiftSettings::compute(2, true, rate, semitones));
        auto handle = makeHandle(2, 1, rate, semitones);
        EXPECT_EQ(ss_latency(handle.get()), direct.latency());

        const Channels output = process(handle.get(), input, 1024);
        Channels expected(2, std::vector<float>(input[0].size()));
        for (std::size_t position = 0; position < input[0].size(); position += 1024) {
            const int n = static_cast<int>(std::min<std::size_t>(1024, input[0].size() - position));
            const float *in[] = {input[0].data() + position, input[1].data() + position};
            float *out[] = {expected[0].data() + position, expected[1].data() + position};
            direct.process(in, out, n);
        }
        EXPECT_LE(maxDifference(output[0], expected[0]), 1e-6f);
        EXPECT_GT(rms(output[0], direct.latency(), static_cast<int>(output[0].size())), 0.05);
    }
}
