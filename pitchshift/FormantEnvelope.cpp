#include "FormantEnvelope.h"

#include "VectorMaths.h"

#include <algorithm>
#include <cmath>

namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA {

using namespace vectors;

namespace {

// How much of the previous frame's envelope a frame keeps, by frequency (a
// share of the rate): none where a voice's resonances are (its partials are
// dense there, and a held envelope lags a vibrato's sweep of them), most of
// it in the high band, where partials are few and come and go with every
// hi-hat, so that the gains there follow the band's level and not each
// partial's arrival.
constexpr double holdFrom = 0.1;
constexpr double holdFull = 0.2;
constexpr double highBandHold = 0.85;

} // namespace

FormantEnvelope::FormantEnvelope(int size)
    : frameSize(size)
{
    const int bins = frameSize / 2 + 1;
    binGains.assign(bins, 1.0f);
    onsetBinGains.assign(bins, 1.0f);
    binLevels.resize(bins);
}

FormantEnvelope::~FormantEnvelope() = default;

void FormantEnvelope::setBase(float baseFrequency)
{
    // The cepstrum is cut smoothly to nothing at twice the formant base's
    // period: fine enough for the resonances of a voice (the envelope runs
    // through the partials, so the harmonics themselves leave no ripple).
    const int bins = frameSize / 2 + 1;
    lifterLength = baseFrequency > 0 ? std::clamp(static_cast<int>(2.0f / baseFrequency), 2, bins - 1) : 0;
    // The envelope's transform needs as many quefrencies as the cut keeps:
    // the envelope is drawn at every (frame size / its size)-th bin.
    int size = 16;
    while (size / 2 < lifterLength && size < frameSize)
        size *= 2;
    if (!envelopeFft || envelopeFft->size() != size)
        envelopeFft = std::make_unique<RealFft>(size);
    envelope.assign(size / 2 + 1, 0.0f);
    previousEnvelope.assign(size / 2 + 1, 0.0f);
    havePrevious = false;
    onsetEnvelope.assign(size / 2 + 1, 0.0f);
    cepstrumCopy.assign(size, 0.0f);
    lifter.assign(size / 2 + 1, 0.0f);
    onsetLifter.assign(size / 2 + 1, 0.0f);
    hold.assign(size / 2 + 1, 0.0f);
    for (int j = 0; j <= size / 2; ++j) {
        const double share = static_cast<double>(j) / size;
        hold[j] = static_cast<float>(highBandHold * std::clamp((share - holdFrom) / (holdFull - holdFrom), 0.0, 1.0));
    }
    const int onsetLength = std::max(2, lifterLength / 16);
    for (int q = 0; q < std::min(lifterLength, size / 2 + 1); ++q)
        lifter[q] = static_cast<float>((0.5 + 0.5 * std::cos(std::numbers::pi * q / lifterLength)) / size);
    for (int q = 0; q < std::min(onsetLength, size / 2 + 1); ++q)
        onsetLifter[q] = static_cast<float>((0.5 + 0.5 * std::cos(std::numbers::pi * q / onsetLength)) / size);
}

TIVORO_PER_FRAME void FormantEnvelope::tabulateGains(const std::vector<float> &line, std::vector<float> &gains) const
{
    // A peak takes the envelope's level at the frequency it will have
    // after the resampler, relative to its own. A whole region takes its
    // peak's gain: a gain that varied across a peak would reshape its frames
    // and modulate the tone at the hop rate. Limited to 60 dB either way:
    // an octave down, a voice's upper resonances come from partials 40 to
    // 60 dB below them, which a tighter limit left that much too quiet.
    // Every bin's gain is worked out once a frame, for all the channels;
    // the exponentials several bins at a time.
    const int size = envelopeFft->size();
    const float scale = static_cast<float>(size) / static_cast<float>(frameSize);
    float *out = gains.data();
    levelDifferences(line.data(), size / 2, static_cast<float>(ratio) * scale, scale, out, bandBins);
    for (int j = 0; j < bandBins; ++j)
        out[j] = fastExp(out[j]);
}

TIVORO_PER_FRAME void FormantEnvelope::compute(const float *power, const std::vector<int> &peaks, int bands, double shift, bool onset)
{
    // The envelope runs through the frame's partials: the log level of each
    // peak of the channels' summed power (its top found by a parabola
    // through three bins), joined by cubic segments and held flat beyond
    // the first and the last; then smoothed by cutting its cepstrum. A lone
    // tone gives a flat envelope, the harmonics of a vowel trace its
    // resonances, and the dips between harmonics play no part. The line is
    // drawn at every step-th bin, as many as the cut needs.
    bandBins = bands;
    ratio = shift;
    RealFft &transform = *envelopeFft;
    const int size = transform.size();
    const int points = size / 2 + 1;
    const double step = static_cast<double>(frameSize) / size;
    std::complex<float> *line = transform.spectrum();
    if (peaks.empty()) {
        std::fill(envelope.begin(), envelope.end(), 0.0f);
        std::fill(binGains.begin(), binGains.end(), 1.0f);
        return;
    }
    // Level and (fractional) position of each partial, in line points.
    // Partials more than 100 dB below the loudest take no part: the line
    // would dive to them (rounding noise among them) and pull the envelope
    // of the loud ones with it. Nearer than that they do: a voice's
    // partials above 5 kHz lie 80 dB below its first resonance, and held
    // flat at the level of the last one counted, the line would give them
    // far too little gain an octave down.
    float loudest = 0;
    for (int k : peaks)
        loudest = std::max(loudest, power[k]);
    // Every bin's level up to the band's end at once: the peaks and their
    // neighbours are read from there.
    const float *levels = binLevels.data();
    halfLogs(power, binLevels.data(), std::min(frameSize / 2 + 1, bandBins + 1));
    // Between partials the line bends as a cubic through the two either
    // side (its slope at a partial that of the chord between its
    // neighbours): a resonance between two harmonics then rises above the
    // straight line, which would cut under it and take the resonance's
    // level down with it. Never more than 6 dB beyond the two partials'
    // levels, so that an odd partial does not throw the curve about.
    constexpr float bulge = 0.7f; // natural log of amplitude
    double xs[4] = {};
    float ys[4] = {};
    int known = 0; // points held in xs/ys, the newest last
    int point = 0;
    auto fill = [&](int a, int b, double slopeA, double slopeB) {
        // The segment from point a to point b of xs/ys.
        const double x1 = xs[a];
        const double x2 = xs[b];
        const double h = x2 - x1;
        const float y1 = ys[a];
        const float y2 = ys[b];
        const float low = std::min(y1, y2) - bulge;
        const float high = std::max(y1, y2) + bulge;
        for (; point <= x2 && point < points; ++point) {
            const double t = h > 0 ? (point - x1) / h : 1.0;
            const double t2 = t * t;
            const double t3 = t2 * t;
            const double y = (2 * t3 - 3 * t2 + 1) * y1 + (t3 - 2 * t2 + t) * h * slopeA + (-2 * t3 + 3 * t2) * y2 + (t3 - t2) * h * slopeB;
            line[point] = {static_cast<float>(std::clamp<double>(y, low, high)), 0.0f};
        }
    };
    auto slopeAt = [&](int i) {
        // The slope at point i from its neighbours in xs/ys (one-sided at the ends).
        const int a = i > 0 ? i - 1 : i;
        const int b = i + 1 < known ? i + 1 : i;
        return xs[b] > xs[a] ? (ys[b] - ys[a]) / (xs[b] - xs[a]) : 0.0;
    };
    for (int k : peaks) {
        if (power[k] < 1e-10f * loudest)
            continue;
        const float left = levels[k - 1];
        const float centre = levels[k];
        const float right = levels[k + 1];
        const float curvature = left - 2 * centre + right;
        const float level = curvature < 0 ? centre - 0.125f * (left - right) * (left - right) / curvature : centre;
        const double at = k / step;
        if (known == 4) {
            for (int i = 0; i < 3; ++i) {
                xs[i] = xs[i + 1];
                ys[i] = ys[i + 1];
            }
            known = 3;
        }
        xs[known] = at;
        ys[known] = level;
        ++known;
        if (known == 1) {
            for (; point <= at && point < points; ++point)
                line[point] = {level, 0.0f};
        } else if (known >= 3) {
            // The segment before the previous point, now that the slope at
            // its end is known.
            fill(known - 3, known - 2, slopeAt(known - 3), slopeAt(known - 2));
        }
    }
    if (known >= 2)
        fill(known - 2, known - 1, slopeAt(known - 2), slopeAt(known - 1));
    for (; point < points; ++point)
        line[point] = {known > 0 ? ys[known - 1] : 0.0f, 0.0f};
    // The line is laid out as the real part of a spectrum: its inverse
    // transform is the (even) cepstrum.
    transform.inverse();
    float *cepstrum = transform.time();
    if (onset)
        std::copy_n(cepstrum, size, cepstrumCopy.begin());
    auto smooth = [&](const std::vector<float> &cut, std::vector<float> &result) {
        // The cepstrum is even: quefrency q and size - q take the same
        // factor (q = size / 2 once). Two loops with no choice in them.
        const float *factor = cut.data();
        for (int q = 0; q < points; ++q)
            cepstrum[q] *= factor[q];
        float *mirror = cepstrum + size;
        const int below = (size + 1) / 2; // q < size - q
        for (int q = 1; q < below; ++q)
            mirror[-q] *= factor[q];
        transform.forward();
        for (int j = 0; j < points; ++j)
            result[j] = line[j].real();
    };
    smooth(lifter, envelope);
    // Held from frame to frame in the high band: where the partials are
    // few (between drum hits), one that comes or goes moved the envelope
    // there at once and its gains stepped from frame to frame. Below it
    // the envelope follows each frame.
    if (havePrevious)
        for (std::size_t j = 0; j < envelope.size(); ++j)
            envelope[j] += hold[j] * (previousEnvelope[j] - envelope[j]);
    previousEnvelope = envelope;
    havePrevious = true;
    tabulateGains(envelope, binGains);
    // The onset's bins take their gains from an envelope sixteen times
    // smoother: multiplying the spectrum by a gain curve spreads the onset
    // in time over the curve's quefrencies, and the voice's cut (10 ms at
    // a 200 Hz base) would put its leading edge that far before it.
    if (onset) {
        std::copy_n(cepstrumCopy.begin(), size, cepstrum);
        smooth(onsetLifter, onsetEnvelope);
        tabulateGains(onsetEnvelope, onsetBinGains);
    }
}

} // namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA
