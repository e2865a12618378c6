// The phase vocoder's parts on their own, on synthetic signals and spectra:
// its vector maths, peak picking, partial fitting, onset detection and
// formant envelope. A fault in one shows here by name, not only as a pitch
// or spur figure of the whole engine.
#include "FormantEnvelope.h"
#include "HannLobe.h"
#include "OnsetDetector.h"
#include "PartialFitter.h"
#include "PeakPicker.h"
#include "RealFft.h"
#include "VectorMaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

using namespace tivoro::pitchshift;

namespace {

constexpr int frameSize = 2048;
constexpr int bins = frameSize / 2 + 1;
constexpr double rate = 44100;

struct Sine {
    double bin; // frequency in bins of the frame
    double amplitude;
    double phase = 0;
};

// The Hann-windowed frame of a sum of sines, transformed.
std::vector<std::complex<float>> spectrumOf(const std::vector<Sine> &sines)
{
    RealFft fft(frameSize);
    float *t = fft.time();
    for (int i = 0; i < frameSize; ++i) {
        double v = 0;
        for (const Sine &s : sines)
            v += s.amplitude * std::cos(2 * std::numbers::pi * s.bin * i / frameSize + s.phase);
        t[i] = static_cast<float>(v * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / frameSize)));
    }
    std::vector<std::complex<float>> spectrum(bins);
    fft.forwardInto(spectrum.data());
    return spectrum;
}

std::vector<float> powerOf(const std::vector<std::complex<float>> &spectrum)
{
    std::vector<float> power(spectrum.size());
    for (std::size_t k = 0; k < spectrum.size(); ++k)
        power[k] = std::norm(spectrum[k]);
    return power;
}

std::vector<int> peaksOf(const std::vector<float> &power)
{
    PeakPicker picker(frameSize);
    std::vector<int> peaks;
    peaks.reserve(bins + 3);
    picker.find(power.data(), frameSize / 2, peaks);
    return peaks;
}

} // namespace

TEST(VectorMaths, fastFunctionsStayWithinTheirBounds)
{
    using namespace vectors;
    double atanError = 0;
    double sinCosError = 0;
    double expError = 0;
    double logError = 0;
    for (int i = -400; i <= 400; ++i) {
        for (int j = -400; j <= 400; j += 40) {
            const float y = static_cast<float>(i) / 100;
            const float x = static_cast<float>(j) / 100;
            atanError = std::max(atanError, std::abs(std::remainder(double(fastAtan2(y, x)) - std::atan2(double(y), double(x)), 2 * std::numbers::pi)));
        }
        // Turns of tens of radians, as a fast partial's advance over a hop.
        const float t = static_cast<float>(i) * 0.15f + 0.013f;
        float sine = 0;
        float cosine = 0;
        fastSinCos(t, sine, cosine);
        // (Within a few units in the last place of the turn itself.)
        const double bound = 2e-7 + 6e-8 * std::abs(t);
        sinCosError = std::max({sinCosError, std::abs(sine - std::sin(double(t))) / bound, std::abs(cosine - std::cos(double(t))) / bound});
        const float e = static_cast<float>(i) / 5.1f; // -78 .. 78
        expError = std::max(expError, std::abs(fastExp(e) / std::exp(double(e)) - 1));
        const float l = std::pow(10.0f, static_cast<float>(i) / 20); // 1e-20 .. 1e20
        logError = std::max(logError, std::abs(fastLog(l) - std::log(double(l))) / std::max(1.0, std::abs(std::log(double(l)))));
    }
    EXPECT_LT(atanError, 3e-7);
    EXPECT_LT(sinCosError, 1.0);
    EXPECT_LT(expError, 5e-7);
    EXPECT_LT(logError, 5e-7);
    // Zero and the axes, where a branch-free arc tangent is easily off by
    // a quarter turn.
    EXPECT_EQ(fastAtan2(0.0f, 0.0f), 0.0f);
    EXPECT_NEAR(fastAtan2(1.0f, 0.0f), std::numbers::pi / 2, 1e-6);
    EXPECT_NEAR(fastAtan2(0.0f, -1.0f), std::numbers::pi, 1e-6);
    EXPECT_NEAR(fastAtan2(-1.0f, 0.0f), -std::numbers::pi / 2, 1e-6);
}

TEST(VectorMaths, rotateIsAComplexProductAtEveryLength)
{
    // Four bins to a vector, then two, then one: every length takes each
    // path and its remainders.
    using namespace vectors;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1, 1);
    for (int count = 0; count <= 13; ++count) {
        std::vector<std::complex<float>> in(count);
        for (auto &v : in)
            v = {value(random), value(random)};
        const std::complex<float> by = std::polar(0.8f, 2.1f);
        std::vector<std::complex<float>> out(count + 1, {7, 7});
        rotate(in.data(), by, out.data(), count);
        for (int j = 0; j < count; ++j)
            EXPECT_LT(std::abs(out[j] - in[j] * by), 1e-6f) << count << " bins, bin " << j;
        EXPECT_EQ(out[count], std::complex<float>(7, 7)) << "written past " << count << " bins";
    }
}

TEST(PeakPicker, findsEveryPartialAndNoSideLobe)
{
    // (Farther than 24 bins a loud partial's side lobes lie more than
    // 90 dB below it: those are left as peaks, turned by what they measure.)
    const struct {
        const char *name;
        std::vector<Sine> sines;
    } cases[] = {
        // Between two bins, where a Hann window's side lobes are highest.
        {"a loud partial half way between bins", {{300.5, 1}}},
        {"partials 60 and 90 dB below a loud one, far from it",
         {{100.3, 1}, {250.7, 1e-3}, {700.5, std::pow(10.0, -90 / 20.0)}}},
        {"a partial 40 dB down eight bins from a loud one", {{400.25, 1}, {408.25, 1e-2}}},
        {"two partials three bins apart", {{500.0, 0.5}, {503.1, 0.4}}},
        // Their side lobes meet between them and ripple, a maximum every
        // bin or two.
        {"two loud partials 11 bins apart", {{600.5, 1, 0}, {611.3, 0.7, 1.3}}},
        {"a chord's partials and one 50 dB down among them",
         {{200.4, 0.3, 0.1}, {206.9, 0.3, 2.0}, {218.2, 0.3, 4.0}, {240.6, 0.3, 5.0}, {252.3, 0.3 * std::pow(10.0, -50 / 20.0), 1.0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> power = powerOf(spectrumOf(c.sines));
        const float loudest = *std::max_element(power.begin(), power.end());
        std::vector<int> found;
        for (int k : peaksOf(power)) {
            const bool partial = std::any_of(c.sines.begin(), c.sines.end(), [k](const Sine &s) { return std::abs(k - s.bin) <= 0.5; });
            if (partial)
                found.push_back(k);
            else
                EXPECT_LT(power[k], 1e-9f * loudest) << "a side lobe taken for a peak at bin " << k;
        }
        EXPECT_EQ(found.size(), c.sines.size());
    }
}

TEST(PeakPicker, aMaximumWithinALoudPeaksSideLobesIsNoPeak)
{
    // A spectrum drawn by hand: a loud peak whose side lobes fall off at a
    // tenth of the most a Hann window's can be, one bump on them six bins
    // out (a maximum, ten times the lobes there, as high as side lobes can
    // reach) and a quiet partial of its own 60 bins out. Taken
    // for a peak, the bump would be turned by a frequency of its own and
    // come out as a spur.
    std::vector<float> power(bins, 1e-12f);
    const int loud = 500;
    power[loud] = 1;
    power[loud - 1] = power[loud + 1] = 0.25f;
    for (int d = 2; d <= 40; ++d) {
        const double bound = std::pow(hann::lobe(d - 0.5) / hann::lobe(0.5), 2);
        power[loud - d] = power[loud + d] = static_cast<float>(0.1 * bound);
    }
    power[loud + 6] *= 10;
    power[loud + 60] = 1e-6f;
    const std::vector<int> peaks = peaksOf(power);
    EXPECT_EQ(peaks, (std::vector<int>{loud, loud + 60}));
}

TEST(PeakPicker, roundingNoiseHasNoPeaks)
{
    // Maxima far below anything audible (140 dB below full scale and more)
    // are noise, however they lie.
    std::vector<float> power(bins);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> tiny(0, 1e-9f);
    for (float &p : power)
        p = tiny(random);
    EXPECT_TRUE(peaksOf(power).empty());
}

TEST(PartialFitter, closePartialsComeOutAtTheirFrequenciesInEachChannel)
{
    // Two partials 2.6 bins apart share their main lobes; the two channels
    // hold them at different levels and phases. The fit finds both
    // frequencies from the channels together, and each channel's own
    // amplitudes: their ratios and phase differences between the channels
    // are the input's.
    const std::vector<Sine> left{{60.2, 0.5, 0.3}, {62.8, 0.25, -1.0}};
    const std::vector<Sine> right{{60.2, 0.1, 2.0}, {62.8, 0.45, 0.5}};
    const auto l = spectrumOf(left);
    const auto r = spectrumOf(right);
    std::vector<float> power(bins);
    for (int k = 0; k < bins; ++k)
        power[k] = std::norm(l[k]) + std::norm(r[k]);
    const std::vector<int> peaks = peaksOf(power);
    ASSERT_EQ(peaks.size(), 2u);
    const std::complex<float> *spectra[] = {l.data(), r.data()};
    PartialFitter fitter(frameSize);
    fitter.start(2);
    // A partial is fitted once the frame before had it too.
    fitter.fit(peaks, power.data(), spectra, 2, frameSize / 2, 200);
    EXPECT_TRUE(fitter.partials().empty());
    fitter.fit(peaks, power.data(), spectra, 2, frameSize / 2, 200);
    ASSERT_EQ(fitter.partials().size(), 2u);
    EXPECT_EQ(fitter.clusterEnd(0), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "partial at " << left[i].bin << " bins");
        EXPECT_NEAR(fitter.partials()[i].bin, left[i].bin, 0.02);
        const std::complex<float> a = fitter.amplitude(i, 0);
        const std::complex<float> b = fitter.amplitude(i, 1);
        EXPECT_NEAR(std::abs(a) / std::abs(b), left[i].amplitude / right[i].amplitude, 0.02 * left[i].amplitude / right[i].amplitude);
        EXPECT_NEAR(std::remainder(double(std::arg(a) - std::arg(b)) - (left[i].phase - right[i].phase), 2 * std::numbers::pi), 0, 0.02);
    }
    // Above the bin that fits stop at, the same partials are left alone.
    PartialFitter low(frameSize);
    low.start(2);
    low.fit(peaks, power.data(), spectra, 2, frameSize / 2, 40);
    low.fit(peaks, power.data(), spectra, 2, frameSize / 2, 40);
    EXPECT_TRUE(low.partials().empty());
}

TEST(OnsetDetector, tellsAttacksAndNotSwells)
{
    const int length = static_cast<int>(rate);
    const int at = 20000;
    std::mt19937 random(2);
    std::uniform_real_distribution<float> noise(-1, 1);
    const struct {
        const char *name;
        bool leadingEdge;
        std::function<float(int)> signal;
        bool onset;
        int within; // samples of `at`
    } cases[] = {
        {"a click", false, [&](int i) { return i == at ? 0.5f : 0.0f; }, true, 1},
        {"a burst, timed by its energy centre", false,
         [&](int i) { return i >= at ? 0.3f * noise(random) * std::exp(-(i - at) / 300.0f) : 0.0f; }, true, 64},
        {"a burst, timed by its leading edge", true,
         [&](int i) { return i >= at ? 0.3f * noise(random) * std::exp(-(i - at) / 300.0f) : 0.0f; }, true, 8},
        {"a quiet tone that swells forty times over half a second", false,
         [&](int i) { return (0.0125f + std::min(0.5f, std::max(0.0f, (i - at) / 44100.0f))) * std::sin(0.06f * i); }, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // In the second of two channels; the first is silent.
        std::vector<float> silent(length, 0.0f);
        std::vector<float> channel(length);
        for (int i = 0; i < length; ++i)
            channel[i] = c.signal(i);
        const float *inputs[] = {silent.data(), channel.data()};
        OnsetDetector detector(frameSize);
        detector.start(0, c.leadingEdge);
        // In steps, as the engine feeds it.
        for (long long upTo = 512; upTo <= length; upTo += 512)
            detector.advance(inputs, 2, 0, upTo);
        // (The swelling tone starts, quietly, at the stream's start.)
        const OnsetDetector::Onset *found = detector.strongestWithin(at - 4096, length);
        if (!c.onset) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_LE(std::abs(found->at - at), c.within) << "at " << found->at;
    }
}

TEST(FormantEnvelope, gainsMoveTheEnvelopeBackWhereItWas)
{
    // Harmonics of 150 Hz whose levels follow a resonance at 700 Hz: moved
    // up by a fourth, each harmonic takes the envelope's level where it
    // lands over its own; with no shift, or with harmonics all of one
    // level, the gains are 1.
    const double fundamental = 150;
    const double ratio = std::pow(2.0, 5 / 12.0);
    auto resonance = [](double f) { return 1 / std::sqrt(std::pow(1 - std::pow(f / 700, 2), 2) + std::pow(f / 700 * 0.25, 2)); };
    std::vector<Sine> shaped;
    std::vector<Sine> flat;
    for (int h = 1; fundamental * h < 5000; ++h) {
        const double bin = fundamental * h / rate * frameSize;
        shaped.push_back({bin, 0.05 * resonance(fundamental * h), 0.1 * h});
        flat.push_back({bin, 0.05, 0.1 * h});
    }
    const auto power = powerOf(spectrumOf(shaped));
    const auto flatPower = powerOf(spectrumOf(flat));
    // (Each from a fresh envelope: a stream's envelope is held a little
    // from frame to frame.)
    const int band = frameSize / 2;
    FormantEnvelope envelope(frameSize);
    envelope.setBase(static_cast<float>(200 / rate));
    ASSERT_TRUE(envelope.active());
    envelope.compute(power.data(), peaksOf(power), band, 1.0, false);
    for (int k = 1; k < band; ++k)
        ASSERT_NEAR(envelope.gains()[k], 1.0f, 1e-4f) << "bin " << k;

    envelope.setBase(static_cast<float>(200 / rate));
    envelope.compute(flatPower.data(), peaksOf(flatPower), band, ratio, false);
    for (const Sine &s : flat)
        if (s.bin * ratio < 4000 / rate * frameSize)
            EXPECT_NEAR(20 * std::log10(envelope.gains()[std::lround(s.bin)]), 0, 0.5) << "flat, at " << s.bin;

    envelope.setBase(static_cast<float>(200 / rate));
    envelope.compute(power.data(), peaksOf(power), band, ratio, false);
    for (const Sine &s : shaped) {
        const double f = s.bin / frameSize * rate;
        if (f * ratio > 2500)
            break;
        const double expected = 20 * std::log10(resonance(f * ratio) / resonance(f));
        EXPECT_NEAR(20 * std::log10(envelope.gains()[std::lround(s.bin)]), expected, 2.0) << "harmonic at " << f << " Hz";
    }
}

TEST(FormantEnvelope, sparsePartialsThatComeAndGoDoNotStepTheGains)
{
    // Two frames in turn: harmonics to 4 kHz, and in every other frame a
    // lone partial at 14 kHz too. Drawn through the partials frame by
    // frame, the envelope there would jump with it and its gains step at
    // the frame rate (hard-edged, gated rectangles in the high band); held
    // from frame to frame, the step is a fifth of that at most (held half
    // and half, it was a third, and the band still stepped by a dB more
    // than the input's at +7 st).
    std::vector<Sine> low;
    for (int h = 1; 200.0 * h < 4000; ++h)
        low.push_back({200.0 * h / rate * frameSize, 0.05, 0.3 * h});
    std::vector<Sine> withHigh = low;
    withHigh.push_back({14000 / rate * frameSize, 0.02, 1.0});
    const auto lowPower = powerOf(spectrumOf(low));
    const auto highPower = powerOf(spectrumOf(withHigh));
    const double ratio = std::pow(2.0, 7 / 12.0);
    const int band = frameSize / 2;
    const int probe = static_cast<int>(std::lround(9000 / rate * frameSize));
    // Each frame alone, from a fresh envelope.
    auto alone = [&](const std::vector<float> &power) {
        FormantEnvelope envelope(frameSize);
        envelope.setBase(static_cast<float>(200 / rate));
        envelope.compute(power.data(), peaksOf(power), band, ratio, false);
        return 20 * std::log10(envelope.gains()[probe]);
    };
    const double full = std::abs(alone(highPower) - alone(lowPower));
    ASSERT_GT(full, 3.0);
    FormantEnvelope envelope(frameSize);
    envelope.setBase(static_cast<float>(200 / rate));
    double previous = 0;
    double largest = 0;
    for (int frame = 0; frame < 12; ++frame) {
        const auto &power = frame % 2 ? highPower : lowPower;
        envelope.compute(power.data(), peaksOf(power), band, ratio, false);
        const double gain = 20 * std::log10(envelope.gains()[probe]);
        if (frame > 0)
            largest = std::max(largest, std::abs(gain - previous));
        previous = gain;
    }
    EXPECT_LE(largest, 0.2 * full) << "alone the frames' gains differ by " << full << " dB";
}

TEST(FormantEnvelope, aVoicesResonancesAreFollowedFrameByFrame)
{
    // Harmonics of 220 Hz under a resonance at 700 Hz, then under one at
    // 1,100 Hz (a vowel changing, or a vibrato sweeping its harmonics
    // across a resonance): where a voice's resonances are, the second
    // frame's gains are those of its own envelope, not partly the first
    // one's. Held half from the frame before, they were halfway between,
    // and the sung vowel's envelope came out a few hundredths of a dB
    // further from where it belongs.
    auto harmonicsUnder = [](double centre) {
        std::vector<Sine> sines;
        for (int h = 1; 220.0 * h < 4000; ++h) {
            const double f = 220.0 * h;
            const double level = 1 / std::sqrt(std::pow(1 - std::pow(f / centre, 2), 2) + std::pow(f / centre * 0.3, 2));
            sines.push_back({f / rate * frameSize, 0.02 * level, 0.2 * h});
        }
        return powerOf(spectrumOf(sines));
    };
    const auto first = harmonicsUnder(700);
    const auto second = harmonicsUnder(1100);
    const double ratio = std::pow(2.0, -5 / 12.0);
    const int band = frameSize / 2;
    FormantEnvelope alone(frameSize);
    alone.setBase(static_cast<float>(200 / rate));
    alone.compute(second.data(), peaksOf(second), band, ratio, false);
    FormantEnvelope stream(frameSize);
    stream.setBase(static_cast<float>(200 / rate));
    stream.compute(first.data(), peaksOf(first), band, ratio, false);
    stream.compute(second.data(), peaksOf(second), band, ratio, false);
    double largest = 0;
    for (int k = static_cast<int>(300 / rate * frameSize); k < static_cast<int>(3000 / rate * frameSize); ++k)
        largest = std::max(largest, std::abs(20 * std::log10(double(stream.gains()[k]) / alone.gains()[k])));
    EXPECT_LE(largest, 0.05) << "dB between the streamed frame's gains and its own";
}
