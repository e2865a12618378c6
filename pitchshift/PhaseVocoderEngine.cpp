#include "PhaseVocoderEngine.h"

#include "PitchShiftSettings.h"
#include "SampleSafety.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

// The loops that run for every frame and every output sample are built
// twice on x86-64 Linux: for any x86-64, and for processors with AVX2 and
// FMA (most since 2013), the loader picking the one that runs. Either gives
// the same stream for any block sizes; the two differ in the last bits.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define TIVORO_PER_FRAME __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define TIVORO_PER_FRAME
#endif

namespace tivoro::pitchshift {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;

// Plain complex product: std::complex's operator* also handles infinities,
// which keeps it from being vectorised.
inline std::complex<float> times(std::complex<float> a, std::complex<float> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Four floats in the compiler's generic vectors (SSE2 on x86-64, NEON on
// arm64).
using Lanes = float __attribute__((vector_size(16)));

inline Lanes load(const float *p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight floats: two SSE2 vectors on any x86-64, one AVX2 vector in the
// loops built for it.
using Wide = float __attribute__((vector_size(32)));

// The resampler's sum over its taps, in a fixed order: eight partial sums,
// then across.
inline Lanes partialSums(const float *y, const float *c)
{
    static_assert(ResamplingKernel::taps % 8 == 0);
    Wide a = {};
    for (int t = 0; t < ResamplingKernel::taps; t += 8) {
        Wide samples;
        Wide taps;
        std::memcpy(&samples, y + t, sizeof samples);
        std::memcpy(&taps, c + t, sizeof taps);
        a += samples * taps;
    }
    return __builtin_shufflevector(a, a, 0, 1, 2, 3) + __builtin_shufflevector(a, a, 4, 5, 6, 7);
}

inline float dotProduct(const float *y, const float *c)
{
    const Lanes s = partialSums(y, c);
    return (s[0] + s[2]) + (s[1] + s[3]);
}

// Four sums' lanes added across together: lanes 0+2 and 1+3 of each, then
// across, the same order as dotProduct.
inline void acrossLanes(const Lanes *sum, float *out)
{
    const Lanes lo01 = __builtin_shufflevector(sum[0], sum[1], 0, 1, 4, 5);
    const Lanes hi01 = __builtin_shufflevector(sum[0], sum[1], 2, 3, 6, 7);
    const Lanes lo23 = __builtin_shufflevector(sum[2], sum[3], 0, 1, 4, 5);
    const Lanes hi23 = __builtin_shufflevector(sum[2], sum[3], 2, 3, 6, 7);
    const Lanes pairs01 = lo01 + hi01;
    const Lanes pairs23 = lo23 + hi23;
    const Lanes evens = __builtin_shufflevector(pairs01, pairs23, 0, 2, 4, 6);
    const Lanes odds = __builtin_shufflevector(pairs01, pairs23, 1, 3, 5, 7);
    const Lanes result = evens + odds;
    std::memcpy(out, &result, sizeof result);
}

// Four of those sums at once.
inline void dotProducts(const float *y, const int *starts, const float *c, float *out)
{
    constexpr int taps = ResamplingKernel::taps;
    Lanes sum[4];
    for (int s = 0; s < 4; ++s)
        sum[s] = partialSums(y + starts[s], c + s * taps);
    acrossLanes(sum, out);
}

// The same for two channels at once, each tap loaded once for both; each
// channel's sums in the same order as dotProducts.
inline void dotProductsOfTwo(const float *y0, const float *y1, const int *starts, const float *c, float *out0, float *out1)
{
    constexpr int taps = ResamplingKernel::taps;
    Lanes sum0[4];
    Lanes sum1[4];
    for (int s = 0; s < 4; ++s) {
        Wide a0 = {};
        Wide a1 = {};
        for (int t = 0; t < taps; t += 8) {
            Wide tap;
            Wide v0;
            Wide v1;
            std::memcpy(&tap, c + s * taps + t, sizeof tap);
            std::memcpy(&v0, y0 + starts[s] + t, sizeof v0);
            std::memcpy(&v1, y1 + starts[s] + t, sizeof v1);
            a0 += v0 * tap;
            a1 += v1 * tap;
        }
        sum0[s] = __builtin_shufflevector(a0, a0, 0, 1, 2, 3) + __builtin_shufflevector(a0, a0, 4, 5, 6, 7);
        sum1[s] = __builtin_shufflevector(a1, a1, 0, 1, 2, 3) + __builtin_shufflevector(a1, a1, 4, 5, 6, 7);
    }
    acrossLanes(sum0, out0);
    acrossLanes(sum1, out1);
}

// out[j] = in[j] * by for `count` bins, four bins to a vector, then two.
inline void rotate(const std::complex<float> *in, std::complex<float> by, std::complex<float> *out, int count)
{
    const float *from = reinterpret_cast<const float *>(in);
    float *to = reinterpret_cast<float *>(out);
    const float r = by.real();
    const float i = by.imag();
    int j = 0;
    if (count >= 4) {
        const Wide real = {r, r, r, r, r, r, r, r};
        const Wide imag = {-i, i, -i, i, -i, i, -i, i};
        for (; j + 4 <= count; j += 4) {
            Wide v;
            std::memcpy(&v, from + 2 * j, sizeof v);
            const Wide swapped = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
            const Wide product = v * real + swapped * imag;
            std::memcpy(to + 2 * j, &product, sizeof product);
        }
    }
    const Lanes real = {r, r, r, r};
    const Lanes imag = {-i, i, -i, i};
    for (; j + 2 <= count; j += 2) {
        const Lanes v = load(from + 2 * j);
        const Lanes swapped = __builtin_shufflevector(v, v, 1, 0, 3, 2);
        const Lanes product = v * real + swapped * imag;
        std::memcpy(to + 2 * j, &product, sizeof product);
    }
    for (; j < count; ++j)
        out[j] = times(in[j], by);
}

// y[i] *= by[i]; apart, so that the loop runs several samples at a time.
inline void scale(float *__restrict y, const float *__restrict by, int count)
{
    for (int i = 0; i < count; ++i)
        y[i] *= by[i];
}

// out[j] = line at (moved j) minus line at (own j), linearly between its
// points and held at its last, limited to 60 dB (in natural log units)
// either way. With choices between values (not std::min's references) and
// the buffers apart, so that the loop runs several bins at a time.
inline void levelDifferences(const float *__restrict line, int last, float moved, float own,
                             float *__restrict out, int count)
{
    auto at = [line, last](float position) {
        const int whole = static_cast<int>(position);
        const int below = whole < last - 1 ? whole : last - 1;
        const float rest = position - static_cast<float>(below);
        const float fraction = rest < 1.0f ? rest : 1.0f;
        return line[below] + fraction * (line[below + 1] - line[below]);
    };
    const float limit = 6.9077553f; // ln 1000
    for (int j = 0; j < count; ++j) {
        const float bin = static_cast<float>(j);
        const float difference = at(moved * bin) - at(own * bin);
        const float above = difference > -limit ? difference : -limit;
        out[j] = above < limit ? above : limit;
    }
}

// Each peak's turn, from its bin's value x, the bin's previous output, the
// bin's own advance over the hop and the peak's drift: the advance turned
// on from the previous output's phase, less x's phase; and that times the
// gain. In floats and with the buffers apart, so that the choices are
// between values and the loop runs several peaks at a time.
inline void peakTurns(const float *__restrict xReal, const float *__restrict xImag,
                      const float *__restrict lastReal, const float *__restrict lastImag,
                      const float *__restrict hopReal, const float *__restrict hopImag,
                      const float *__restrict driftReal, const float *__restrict driftImag,
                      const float *__restrict power, const float *__restrict gain,
                      float *__restrict turns, float *__restrict rotorReal, float *__restrict rotorImag, int count)
{
    for (int i = 0; i < count; ++i) {
        const float advanceReal = hopReal[i] * driftReal[i] - hopImag[i] * driftImag[i];
        const float advanceImag = hopReal[i] * driftImag[i] + hopImag[i] * driftReal[i];
        const float previousSize = std::sqrt(lastReal[i] * lastReal[i] + lastImag[i] * lastImag[i]);
        const float previousReal = previousSize > 0 ? lastReal[i] / previousSize : 1.0f;
        const float previousImag = previousSize > 0 ? lastImag[i] / previousSize : 0.0f;
        float turnReal = previousReal * advanceReal - previousImag * advanceImag;
        float turnImag = previousReal * advanceImag + previousImag * advanceReal;
        const float size = std::sqrt(power[i]);
        const float unitReal = xReal[i] / size;
        const float unitImag = -xImag[i] / size;
        const float towardsReal = turnReal * unitReal - turnImag * unitImag;
        const float towardsImag = turnReal * unitImag + turnImag * unitReal;
        turnReal = size > 0 ? towardsReal : turnReal;
        turnImag = size > 0 ? towardsImag : turnImag;
        turns[2 * i] = turnReal;
        turns[2 * i + 1] = turnImag;
        rotorReal[i] = turnReal * gain[i];
        rotorImag[i] = turnImag * gain[i];
    }
}

// y[i] += a[i] * b[i]; apart, so that the loop runs several samples at a
// time.
inline void addProducts(float *__restrict y, const float *__restrict a, const float *__restrict b, int count)
{
    for (int i = 0; i < count; ++i)
        y[i] += a[i] * b[i];
}

// Where a bin's power rose to more than twice what it was before, out
// becomes moved times turn times the bin's gain (1 without gains); the
// other bins keep theirs. Four bins at a time.
inline void resetRisenBins(const float *power, const float *before, const float *gains,
                           const std::complex<float> *moved, const std::complex<float> *turn,
                           std::complex<float> *out, int count)
{
    using Mask = int __attribute__((vector_size(16)));
    using WideMask = int __attribute__((vector_size(32)));
    const float *a = reinterpret_cast<const float *>(moved);
    const float *b = reinterpret_cast<const float *>(turn);
    float *o = reinterpret_cast<float *>(out);
    const Wide sign = {-1, 1, -1, 1, -1, 1, -1, 1};
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const Mask fresh = load(power + j) > 2.0f * load(before + j);
        const Lanes gain = gains ? load(gains + j) : Lanes{1, 1, 1, 1};
        Wide x;
        Wide y;
        Wide kept;
        std::memcpy(&x, a + 2 * j, sizeof x);
        std::memcpy(&y, b + 2 * j, sizeof y);
        std::memcpy(&kept, o + 2 * j, sizeof kept);
        const Wide real = __builtin_shufflevector(y, y, 0, 0, 2, 2, 4, 4, 6, 6);
        const Wide imag = __builtin_shufflevector(y, y, 1, 1, 3, 3, 5, 5, 7, 7);
        const Wide swapped = __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
        const Wide product = (x * real + swapped * imag * sign) * __builtin_shufflevector(gain, gain, 0, 0, 1, 1, 2, 2, 3, 3);
        const WideMask take = __builtin_shufflevector(fresh, fresh, 0, 0, 1, 1, 2, 2, 3, 3);
        const Wide result = take ? product : kept;
        std::memcpy(o + 2 * j, &result, sizeof result);
    }
    for (; j < count; ++j)
        if (power[j] > 2 * before[j])
            out[j] = times(moved[j], turn[j]) * (gains ? gains[j] : 1.0f);
}

// atan2 within about 1e-7 radians, with no branch and no call, so that a
// loop over many peaks runs four at a time: the arc tangent of the smaller
// over the larger magnitude by a polynomial (minimax over [0, 1]), then
// put into its octant.
inline float fastAtan2(float y, float x)
{
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    const float larger = std::max(ax, ay);
    const float smaller = std::min(ax, ay);
    const float a = larger > 0 ? smaller / larger : 0.0f;
    const float s = a * a;
    float r = -0.004054396391569203f;
    r = r * s + 0.02186233445937194f;
    r = r * s - 0.05591142415853563f;
    r = r * s + 0.09642131627516293f;
    r = r * s - 0.1390860449848622f;
    r = r * s + 0.1994656095692567f;
    r = r * s - 0.33329860436895975f;
    r = r * s + 0.9999993355342253f;
    r *= a;
    r = ay > ax ? 1.5707963267948966f - r : r;
    r = x < 0 ? 3.141592653589793f - r : r;
    return y < 0 ? -r : r;
}

// sin and cos within about 1e-7, in the same way: reduced to a quarter turn
// about 0 (in two parts, so that turns of tens of radians stay exact), there
// a polynomial each, then put into the quadrant.
inline void fastSinCos(float t, float &sine, float &cosine)
{
    const int quadrant = static_cast<int>(t * 0.6366197723675814f + (t < 0 ? -0.5f : 0.5f));
    const float q = static_cast<float>(quadrant);
    const float r = (t - q * 1.5707963705062866f) + q * 4.371139000186241e-08f;
    const float r2 = r * r;
    const float s = r * (0.9999999999595793f + r2 * (-0.16666666555950016f + r2 * (0.008333324465979279f + r2 * (-0.00019838284391966227f + r2 * 2.7108144414645964e-06f))));
    const float c = 0.9999999999529554f + r2 * (-0.49999999617019986f + r2 * (0.04166661685848966f + r2 * (-0.001388662216479831f + r2 * 2.438016147295759e-05f)));
    const int turn = quadrant & 3;
    const float swappedSine = (turn & 1) ? c : s;
    const float swappedCosine = (turn & 1) ? s : c;
    sine = (turn & 2) ? -swappedSine : swappedSine;
    cosine = ((turn + 1) & 2) ? -swappedCosine : swappedCosine;
}

// e^x within about 2e-7 (relative) for |x| < 80, in the same way: x is
// split into n ln 2 and a remainder of at most half that, e^remainder by
// its series, and 2^n put straight into the exponent's bits.
inline float fastExp(float x)
{
    const float t = x * 1.4426950408889634f;
    // Rounded to the nearest whole number by the float's own rounding.
    const float n = (t + 12582912.0f) - 12582912.0f;
    const float r = (x - n * 0.693145751953125f) - n * 1.428606765330187e-06f;
    float p = 1.0f / 40320;
    p = p * r + 1.0f / 5040;
    p = p * r + 1.0f / 720;
    p = p * r + 1.0f / 120;
    p = p * r + 1.0f / 24;
    p = p * r + 1.0f / 6;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    const int exponent = (static_cast<int>(n) + 127) << 23;
    return p * std::bit_cast<float>(exponent);
}

// The natural log of a positive, normal x within about 2e-7 of itself, in
// the same way: x = m 2^e with m between sqrt(1/2) and sqrt(2), log m =
// 2 atanh(s) with s = (m - 1) / (m + 1) (under 0.172) by its series.
inline float fastLog(float x)
{
    const int bits = std::bit_cast<int>(x);
    const int e = (bits - 0x3f3504f3) >> 23; // 0x3f3504f3: sqrt(1/2)
    const float m = std::bit_cast<float>(bits - static_cast<int>(static_cast<unsigned>(e) << 23));
    const float s = (m - 1) / (m + 1);
    const float s2 = s * s;
    const float series = s * (2.0f + s2 * (2.0f / 3 + s2 * (2.0f / 5 + s2 * (2.0f / 7 + s2 * (2.0f / 9)))));
    const float n = static_cast<float>(e);
    return n * 0.693145751953125f + (n * 1.428606765330187e-06f + series);
}

// out[k] = half the log of power[k] (a level in natural log units of
// amplitude), several bins at a time.
inline void halfLogs(const float *__restrict power, float *__restrict out, int count)
{
    for (int k = 0; k < count; ++k)
        out[k] = 0.5f * fastLog(power[k] + 1e-30f);
}

// The magnitude of a Hann window's transform x bins from its centre,
// relative to the centre.
double hannLobe(double x)
{
    x = std::abs(x);
    if (x < 1e-9)
        return 1;
    if (std::abs(x - 1) < 1e-9)
        return 0.5;
    return std::abs(std::sin(std::numbers::pi * x) / (std::numbers::pi * x * (1 - x * x)));
}

// The Hann window's transform x bins from its centre, relative to the
// centre, with its sign.
double hannTransform(double x)
{
    if (std::abs(x) < 1e-6)
        return 1;
    if (std::abs(std::abs(x) - 1) < 1e-6)
        return 0.5;
    return std::sin(std::numbers::pi * x) / (std::numbers::pi * x * (1 - x * x));
}

// sin(pi x), exact in single precision however large x is: the sine of
// the fraction, with the whole part's sign.
double sinePi(double x)
{
    const double whole = std::floor(x);
    const float s = std::sin(static_cast<float>(std::numbers::pi * (x - whole)));
    return (static_cast<long long>(whole) & 1) ? -s : s;
}

// A Hann lobe centred `bin` bins up (with sine = sin(pi bin)), at bin k,
// with the sign it has in a frame that starts at the window's start.
inline double lobeAt(int k, double bin, double sine)
{
    const double x = k - bin;
    if (std::abs(x) < 1e-4 || std::abs(std::abs(x) - 1) < 1e-4)
        return ((k & 1) ? -1.0 : 1.0) * hannTransform(x);
    return -sine / (std::numbers::pi * x * (1 - x * x));
}

// Where between bins a lone partial lies whose bins have these magnitudes
// (exact for a Hann window), in bins from the middle one.
double hannOffset(double left, double centre, double right)
{
    if (centre <= 0)
        return 0;
    if (right > left) {
        const double a = right / centre;
        return (2 * a - 1) / (a + 1);
    }
    const double a = left / centre;
    return -(2 * a - 1) / (a + 1);
}

// A partial's main lobe reaches this many bins either side.
constexpr double mainLobe = 2;
// A fitted partial's lobe is modelled this far either side, its first side
// lobes included: in the fit, so that a neighbour's side lobes do not pull
// a partial's amplitude, and in synthesis, so that they turn with their
// own partial rather than with the one whose region they fall in.
constexpr double lobeReach = 4;
// Clusters of more partials than this are left to the regions.
constexpr std::size_t largestCluster = 8;

// Upward, the band kept reaches this share of the output's rate.
constexpr double outputBand = 0.48;

// Side lobes are searched this many bins from a peak; farther out they are
// more than 90 dB down.
constexpr int sideLobeReach = 24;

// The side lobes' bounds are counted 24 at a time.
constexpr int sideLobeCount = 24;
static_assert(sideLobeReach - 1 <= sideLobeCount);

// How many of sideLobeCount values are above a threshold.
inline int countAbove(const float *values, float threshold)
{
    using WideMask = int __attribute__((vector_size(32)));
    const Wide limit = {threshold, threshold, threshold, threshold, threshold, threshold, threshold, threshold};
    WideMask above = {};
    for (int i = 0; i < sideLobeCount; i += 8) {
        Wide v;
        std::memcpy(&v, values + i, sizeof v);
        above += v > limit; // -1 where above
    }
    // Across the lanes by halves.
    const auto half = __builtin_shufflevector(above, above, 0, 1, 2, 3) + __builtin_shufflevector(above, above, 4, 5, 6, 7);
    const auto quarter = __builtin_shufflevector(half, half, 0, 1) + __builtin_shufflevector(half, half, 2, 3);
    return -(quarter[0] + quarter[1]);
}

// The margin of the table that explainedWithin reads, beyond the reach on
// either side of the band.
constexpr int sideLobeTablePad = 32;

// Whether any of the table's values from 2 to `reach` bins on either side
// of `at`, times the bound at its distance, is above p. Forward, bound[m]
// is the bound at distance m + 2; backward, reversed[m] is the bound at
// distance 25 - m, as the table runs from 25 bins before at.
inline bool explainedWithin(const float *at, const float *bound, const float *reversed, float p, int reach)
{
    using WideMask = int __attribute__((vector_size(32)));
    const Wide level = {p, p, p, p, p, p, p, p};
    const WideMask limit = {reach, reach, reach, reach, reach, reach, reach, reach};
    WideMask any = {};
    for (int m = 0; m < sideLobeCount; m += 8) {
        const WideMask forward = WideMask{2, 3, 4, 5, 6, 7, 8, 9} + m;
        const WideMask backward = WideMask{25, 24, 23, 22, 21, 20, 19, 18} - m;
        Wide after, before, up, down;
        std::memcpy(&after, at + 2 + m, sizeof after);
        std::memcpy(&before, at - 25 + m, sizeof before);
        std::memcpy(&up, bound + m, sizeof up);
        std::memcpy(&down, reversed + m, sizeof down);
        any |= (level < after * up) & (forward <= limit);
        any |= (level < before * down) & (backward <= limit);
    }
    const auto half = __builtin_shufflevector(any, any, 0, 1, 2, 3) | __builtin_shufflevector(any, any, 4, 5, 6, 7);
    const auto quarter = __builtin_shufflevector(half, half, 0, 1) | __builtin_shufflevector(half, half, 2, 3);
    return (quarter[0] | quarter[1]) != 0;
}

} // namespace

int PhaseVocoderEngine::frameSizeFor(double sampleRate)
{
    // The power of two at or above 40 ms, at least 256 samples.
    int size = 256;
    while (size < 0.04 * sampleRate && size < (1 << 16))
        size *= 2;
    return size;
}

PhaseVocoderEngine::PhaseVocoderEngine(double rate)
    : sampleRate(rate)
    , frameSize(frameSizeFor(rate))
    , fft(frameSize)
{
    const int bins = frameSize / 2 + 1;
    analysisWindow.resize(frameSize);
    synthesisWindow.resize(2 * static_cast<std::size_t>(frameSize));
    grainWindow.resize(2 * static_cast<std::size_t>(frameSize));
    for (int i = 0; i < frameSize; ++i)
        analysisWindow[i] = static_cast<float>(0.5 - 0.5 * std::cos(twoPi * i / frameSize));
    moveTurn.resize(bins);
    movedSpectrum.resize(bins);
    peakTurn.resize(bins);
    formantGains.resize(bins);
    binLevels.resize(bins);
    onsetGains.resize(bins);
    driftReal.resize(bins);
    driftImag.resize(bins);
    peakGain.resize(bins);
    peakColumns.resize(9 * static_cast<std::size_t>(bins));
    regionStarts.resize(bins);
    fitMatrix.resize(largestCluster * largestCluster);
    fitValues.resize(largestCluster);
    lobes.resize(largestCluster * (static_cast<std::size_t>(4 * mainLobe) * largestCluster + 8));
    blockSize = std::max(16, frameSize / 32);
    blockEnergy.assign(64, 0.0f);
    blockCentre.assign(64, 0.0f);
    onsets.assign(16, Onset{});
    unitCircle.resize(frameSize);
    for (int m = 0; m < frameSize; ++m)
        unitCircle[m] = std::polar(1.0f, static_cast<float>(twoPi * m / frameSize));
    summedPower.assign(bins, 0.0f);
    previousSummedPower.assign(bins, 0.0f);
    referencePower.assign(bins, 0.0f);
    peaks.reserve(bins + 3);
    partials.reserve(bins);
    previousPartials.reserve(bins);
    peakBins.reserve(bins);
    previousPeakBins.reserve(bins);
    outputTurn.assign(bins, std::complex<float>{});
    synthesisSpectrum.assign(frameSize + 1, std::complex<float>{});
    tailShare.assign(bins, 1.0f);
    coefficients.resize(static_cast<std::size_t>(ResamplingKernel::taps) * outputBatch);
    batchStart.resize(outputBatch);
    // The largest power a peak's side lobes can have d bins from it,
    // relative to the peak, wherever between two bins the peak lies: from
    // 2 bins on (nearer, a local maximum is a partial of its own).
    // (Padded with zeros to 24 entries from 2 on, for countAbove.)
    sideLobeBound.assign(2 + sideLobeCount, 0.0f);
    for (int d = 2; d <= sideLobeReach; ++d) {
        double largest = 0;
        for (double x = std::max(2.0, d - 0.5); x <= d + 0.5; x += 1.0 / 64)
            largest = std::max(largest, hannLobe(x));
        const double relative = largest / hannLobe(0.5);
        sideLobeBound[d] = static_cast<float>(relative * relative);
    }
    reversedSideLobeBound.assign(sideLobeCount, 0.0f);
    for (int m = 0; m < sideLobeCount; ++m)
        reversedSideLobeBound[m] = sideLobeBound[25 - m];
    lobeTable.assign(bins + 2 * sideLobeTablePad, 0.0f);
    keptPeak.assign(bins, 0);
    updateGeometry();
}

PhaseVocoderEngine::~PhaseVocoderEngine() = default;

void PhaseVocoderEngine::configure(int count, int, int, bool)
{
    channelCount = std::max(count, 0);
    updateGeometry();
}

void PhaseVocoderEngine::setTransposeSemitones(float semitones, float)
{
    ratio = frequencyFactor(semitones);
    updateGeometry();
}

void PhaseVocoderEngine::setFormantFactor(float, bool compensatePitch)
{
    keepFormants = compensatePitch;
}

void PhaseVocoderEngine::setFormantBase(float baseFrequency)
{
    formantBase = baseFrequency;
    // The cepstrum is cut smoothly to nothing at twice the formant base's
    // period: fine enough for the resonances of a voice (the envelope runs
    // through the partials, so the harmonics themselves leave no ripple).
    const int bins = frameSize / 2 + 1;
    lifterLength = baseFrequency > 0 ? std::clamp(static_cast<int>(2.0f / baseFrequency), 2, bins - 1) : 0;
    updateEnvelopeTransform();
}

void PhaseVocoderEngine::updateEnvelopeTransform()
{
    // The envelope's transform needs as many quefrencies as the cut keeps:
    // the envelope is drawn at every (frame size / its size)-th bin.
    int size = 16;
    while (size / 2 < lifterLength && size < frameSize)
        size *= 2;
    if (!envelopeFft || envelopeFft->size() != size)
        envelopeFft = std::make_unique<RealFft>(size);
    envelope.assign(size / 2 + 1, 0.0f);
    onsetEnvelope.assign(size / 2 + 1, 0.0f);
    cepstrumCopy.assign(size, 0.0f);
    lifter.assign(size / 2 + 1, 0.0f);
    onsetLifter.assign(size / 2 + 1, 0.0f);
    const int onsetLength = std::max(2, lifterLength / 16);
    for (int q = 0; q < std::min(lifterLength, size / 2 + 1); ++q)
        lifter[q] = static_cast<float>((0.5 + 0.5 * std::cos(std::numbers::pi * q / lifterLength)) / size);
    for (int q = 0; q < std::min(onsetLength, size / 2 + 1); ++q)
        onsetLifter[q] = static_cast<float>((0.5 + 0.5 * std::cos(std::numbers::pi * q / onsetLength)) / size);
}

namespace {

// Where the synthesis window starts sounding in a frame of n samples at
// frequency factor r, and how many samples of the frame before it are
// silent: for downward shifts the window is r times shorter, in the
// frame's middle; its first eighth is silent in any case.
double windowLead(double n, double r)
{
    return (n - n * std::min(1.0, r)) / 2;
}

int silentHeadFor(int n, double r)
{
    return std::max(n / 8, static_cast<int>(std::ceil(windowLead(n, r))));
}

// Downward the stretched signal is made at twice its rate.
int oversamplingFor(double r)
{
    return r < 1 ? 2 : 1;
}

// The least lag at which every output sample, read when its input
// arrives, finds the stretched signal final up to the resampler's half
// width past its read position, with a frame's steps all run when its
// last input sample is in: half a frame on the input side, half a frame
// stretched on the output side and the resampler's half width, less the
// silent head (over r), which no later frame adds to.
int lagNeeded(int n, double r)
{
    const double half = static_cast<double>(ResamplingKernel::halfWidth) / oversamplingFor(r);
    return static_cast<int>(std::ceil(n / 2.0 + n / (2 * r) + half / r - silentHeadFor(n, r) / r)) + 3;
}

} // namespace

void PhaseVocoderEngine::updateGeometry()
{
    const double n = frameSize;
    // A quarter frame between analysed frames, and r times that between
    // synthesised ones; beyond an octave up less, so that synthesised
    // frames still overlap by half.
    analysisHop = std::max(1, std::min(frameSize / 4, static_cast<int>(std::floor(n / (2 * ratio)))));
    // Downward the stretched signal is synthesised at twice its rate (its
    // frames' spectra padded to a transform twice as long): the resampler,
    // whose band is 0.42 of the rate it reads, then keeps everything up to
    // the stretched signal's own half rate, and the output's band reaches
    // r times the output's half rate, as a true shift would.
    oversampling = oversamplingFor(ratio);
    grainSize = oversampling * frameSize;
    if (oversampling > 1 && (!synthesisFft || synthesisFft->size() != grainSize))
        synthesisFft = std::make_unique<RealFft>(grainSize);
    // The synthesis window: a Hann window r times as long as the frame for
    // downward shifts (so that the resampler, reading r times slower, makes
    // it as long as the frame: an onset is then smeared over no more time
    // than going in), the frame's own otherwise; its first eighth silent in
    // any case. Where it was not silent, its weight there was at most 1.5 %
    // of the windows' sum, and the division by the sum keeps the
    // overlap-add exact.
    const double length = n * std::min(1.0, ratio);
    const double lead = windowLead(n, ratio);
    silentHead = silentHeadFor(frameSize, ratio);
    for (int i = 0; i < grainSize; ++i) {
        const double at = static_cast<double>(i) / oversampling;
        const double v = at - lead;
        const double w = at < silentHead || v < 0 || v >= length ? 0.0 : 0.5 - 0.5 * std::cos(twoPi * v / length);
        grainWindow[i] = static_cast<float>(w * (0.5 - 0.5 * std::cos(twoPi * at / n)));
        // The inverse transform scales by the frame size (the longer one
        // too: its samples between the frame's are the frame's own
        // interpolated).
        synthesisWindow[i] = static_cast<float>(w / n);
    }
    // The lag is the same at every shift (a host that changes key with a
    // new handle keeps its timeline): the largest that any shift within
    // the library's range needs, and a sixteenth of a frame more.
    int constant = 0;
    for (double semitones = -PitchShiftSettings::maxSemitones; semitones <= PitchShiftSettings::maxSemitones; semitones += 0.125)
        constant = std::max(constant, lagNeeded(frameSize, frequencyFactor(static_cast<float>(semitones))));
    latency = std::max(constant + frameSize / 16, lagNeeded(frameSize, ratio));
    // What a shift does not need of it is used to finish a frame later:
    // its steps are spread over that time, at most one analysis hop so
    // that frames do not queue up.
    spread = std::clamp(latency - lagNeeded(frameSize, ratio), 0, analysisHop);
    // Enough silence in front that the first read position has the
    // resampler's whole width in the stretched signal.
    const double half = static_cast<double>(ResamplingKernel::halfWidth) / oversampling;
    prePad = latency + static_cast<long long>(std::ceil((half + n / 2) / ratio));
    // Frame centres map as stretched = ratio * stream + n/2 (1 - ratio) (at
    // the stretched signal's own rate); output sample i carries stream
    // sample i - latency.
    readStep = oversampling * ratio;
    readOffset = oversampling * (ratio * static_cast<double>(prePad - latency) + n / 2 * (1 - ratio));
    // The kernel reproduces the stretched signal up to its band; reading r
    // times faster then folds over only what lies above the output's own
    // half rate. Upward the band therefore reaches close to the output's
    // half rate (0.48 of its rate, above which the synthesis window's lobes
    // would fold back), not just to the kernel's band over r: a shift an
    // octave up keeps the input's top octave that a hi-hat lives in.
    // Downward, at twice the rate, the kernel passes every bin; and with no
    // shift at all it reads whole samples, where its taps are a single 1.
    if (oversampling > 1 || ratio == 1)
        bandBins = frameSize / 2;
    else
        bandBins = static_cast<int>(std::floor(std::min<double>(ResamplingKernel::band, outputBand / ratio) * n));
    clusterBins = static_cast<int>(5000.0 / sampleRate * n);
    // A frame's reach and a few frames more: the buffers are moved down
    // (what is still needed, to their start) every several frames.
    inputCapacity = 4 * frameSize + 2 * analysisHop + spread + 64;
    stretchedCapacity = static_cast<int>(std::ceil(readStep * (latency + 2 * analysisHop + spread))) + 4 * grainSize + 64;
}

long long PhaseVocoderEngine::grainStart(long long frame) const
{
    return oversampling * synthesisStart(frame);
}

long long PhaseVocoderEngine::analysisStart(long long frame) const
{
    return frame * analysisHop;
}

long long PhaseVocoderEngine::synthesisStart(long long frame) const
{
    return std::llround(ratio * static_cast<double>(frame * analysisHop));
}

long long PhaseVocoderEngine::stepDue(long long frame, int step) const
{
    // Each channel's analysis, the shared step, each channel's synthesis,
    // evenly over the spread; the last one when the frame is needed.
    const int steps = 2 * channelCount + 1;
    return analysisStart(frame) + frameSize + static_cast<long long>(spread) * (step + 1) / steps;
}

int PhaseVocoderEngine::inputLatency() const
{
    return latency;
}

int PhaseVocoderEngine::outputLatency() const
{
    return 0;
}

void PhaseVocoderEngine::start()
{
    const int bins = frameSize / 2 + 1;
    channels.assign(channelCount, Channel{});
    for (auto &channel : channels) {
        channel.input.assign(inputCapacity, 0.0f);
        channel.stretched.assign(stretchedCapacity, 0.0f);
        channel.spectrum.assign(bins, {});
        channel.previousSpectrum.assign(bins, {});
        channel.moved.assign(bins, {});
    }
    const std::size_t perPartial = static_cast<std::size_t>(std::max(channelCount, 1));
    partialAmplitudes.assign(static_cast<std::size_t>(bins) * perPartial, {});
    previousPartialAmplitudes.assign(static_cast<std::size_t>(bins) * perPartial, {});
    fitValues.assign(largestCluster * perPartial, {});
    partials.clear();
    previousPartials.clear();
    peakBins.clear();
    previousPeakBins.clear();
    std::fill(outputTurn.begin(), outputTurn.end(), std::complex<float>{});
    std::fill(summedPower.begin(), summedPower.end(), 0.0f);
    std::fill(previousSummedPower.begin(), previousSummedPower.end(), 0.0f);
    std::fill(referencePower.begin(), referencePower.end(), 0.0f);
    windowSum.assign(stretchedCapacity, 0.0f);
    // Frames that see nothing but the silent pad give silence and leave the
    // state as it is: the first frame run is the first to reach the stream.
    // Their windows still count in the sum that the overlap-add is divided
    // by.
    nextFrame = 0;
    while (analysisStart(nextFrame) + frameSize <= prePad)
        ++nextFrame;
    nextStep = 0;
    inputBase = std::min(analysisStart(nextFrame), prePad);
    available = prePad;
    stretchedBase = static_cast<long long>(std::floor(readOffset)) - ResamplingKernel::halfWidth + 1;
    finalUpTo = stretchedBase;
    for (long long frame = nextFrame - 1; frame >= 0 && grainStart(frame) + grainSize > stretchedBase; --frame)
        addWindowSum(frame);
    outputPosition = 0;
    attack = false;
    blocksDone = (inputBase + blockSize - 1) / blockSize;
    blocksJudged = blocksDone;
    std::fill(blockEnergy.begin(), blockEnergy.end(), 0.0f);
    std::fill(onsets.begin(), onsets.end(), Onset{});
    onsetsFound = 0;
    carriedOnset = -1;
    started = true;
}

void PhaseVocoderEngine::process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples)
{
    if (!started)
        start();
    const int frames = channelCount > 0 ? std::min(inputSamples, outputSamples) : 0;
    // The output is read out in as few batches as the buffers allow: each
    // sample once the steps due with its input have run, at the latest
    // before the next step that moves the stretched buffers.
    int emitted = 0;
    for (int done = 0; done < frames;) {
        // Up to the next step that falls due, at most a hop at a time.
        const long long due = stepDue(nextFrame, nextStep);
        const int take = static_cast<int>(std::clamp<long long>(due - available, 1, std::min(frames - done, analysisHop)));
        if (available + take - inputBase > inputCapacity) {
            // Keep what the frame being worked on still reads.
            const long long keep = analysisStart(nextFrame);
            const long long shift = std::min(keep, available) - inputBase;
            for (auto &channel : channels)
                std::memmove(channel.input.data(), channel.input.data() + shift,
                             sizeof(float) * static_cast<std::size_t>(available - inputBase - shift));
            inputBase += shift;
        }
        takeInput(inputs, done, take);
        available += take;
        runDueSteps(outputs, emitted, done);
        done += take;
    }
    emitOutput(outputs, emitted, frames - emitted);
    for (int c = 0; c < channelCount; ++c)
        std::fill(outputs[c] + frames, outputs[c] + outputSamples, 0.0f);
}

TIVORO_PER_FRAME void PhaseVocoderEngine::takeInput(const float *const *inputs, int offset, int count)
{
    for (int c = 0; c < channelCount; ++c)
        sanitise(inputs[c] + offset, channels[c].input.data() + (available - inputBase), count);
}

void PhaseVocoderEngine::runDueSteps(float *const *outputs, int &emitted, int ready)
{
    const int steps = 2 * channelCount + 1;
    while (stepDue(nextFrame, nextStep) <= available) {
        if (nextStep == channelCount && emitted < ready) {
            // The shared step makes room in the stretched buffers, dropping
            // what has been read: everything due is read out first.
            emitOutput(outputs, emitted, ready - emitted);
            emitted = ready;
        }
        runStep(nextFrame, nextStep);
        if (++nextStep == steps) {
            nextStep = 0;
            ++nextFrame;
        }
    }
}

void PhaseVocoderEngine::runStep(long long frame, int step)
{
    if (step < channelCount)
        analyse(channels[step], frame);
    else if (step == channelCount)
        shareFrame(frame);
    else
        synthesise(channels[step - channelCount - 1], frame);
    if (step == 2 * channelCount)
        finishFrame(frame);
}

TIVORO_PER_FRAME void PhaseVocoderEngine::analyse(Channel &channel, long long frame)
{
    // A channel's own work: its spectrum, and its power into the sum that
    // the frame's peaks are found in.
    const int n = frameSize;
    const int bins = n / 2 + 1;
    const float *x = channel.input.data() + (analysisStart(frame) - inputBase);
    float *t = fft.time();
    for (int i = 0; i < n; ++i)
        t[i] = x[i] * analysisWindow[i];
    fft.forwardInto(channel.spectrum.data());
    // Power is read up to the band's end (peaks below it, and their
    // neighbours): above, the bins are dropped anyway.
    const int used = std::min(bins, bandBins + 1);
    const std::complex<float> *s = channel.spectrum.data();
    float *power = summedPower.data();
    if (&channel == &channels.front()) {
        previousSummedPower.swap(summedPower);
        power = summedPower.data();
        for (int k = 0; k < used; ++k)
            power[k] = s[k].real() * s[k].real() + s[k].imag() * s[k].imag();
    } else {
        for (int k = 0; k < used; ++k)
            power[k] += s[k].real() * s[k].real() + s[k].imag() * s[k].imag();
    }
}

TIVORO_PER_FRAME void PhaseVocoderEngine::findPeaks(const std::vector<float> &power, std::vector<int> &peaks)
{
    // The local maxima that stand out of the float's rounding noise...
    peaks.clear();
    const float noise = 1e-14f * (0.25f * frameSize) * (0.25f * frameSize); // a sine 140 dB below full scale
    const int last = std::min(bandBins, frameSize / 2);
    // Eight bins at a time: which of them are maxima, as eight bits.
    using WideMask = int __attribute__((vector_size(32)));
    const WideMask bit = {1, 2, 4, 8, 16, 32, 64, 128};
    const Wide floor = {noise, noise, noise, noise, noise, noise, noise, noise};
    Wide loudestLanes = {};
    peaks.resize(std::max(last + 3, 0));
    int found = 0;
    int k = 1;
    for (; k + 8 <= last; k += 8) {
        Wide p, below, above;
        std::memcpy(&p, power.data() + k, sizeof p);
        std::memcpy(&below, power.data() + k - 1, sizeof below);
        std::memcpy(&above, power.data() + k + 1, sizeof above);
        loudestLanes = p > loudestLanes ? p : loudestLanes;
        const WideMask is = (p > floor) & (p > below) & (p >= above) & bit;
        const auto half = __builtin_shufflevector(is, is, 0, 1, 2, 3) | __builtin_shufflevector(is, is, 4, 5, 6, 7);
        const auto quarter = __builtin_shufflevector(half, half, 0, 1) | __builtin_shufflevector(half, half, 2, 3);
        unsigned bits = static_cast<unsigned>(quarter[0] | quarter[1]);
        while (bits) {
            peaks[found++] = k + __builtin_ctz(bits);
            bits &= bits - 1;
        }
    }
    float loudest = 0;
    for (int lane = 0; lane < 8; ++lane)
        loudest = std::max(loudest, loudestLanes[lane]);
    for (; k < last; ++k) {
        const float p = power[k];
        loudest = std::max(loudest, p);
        peaks[found] = k;
        found += (p > noise) & (p > power[k - 1]) & (p >= power[k + 1]);
    }
    peaks.resize(found);
    // ...and that no louder one's side lobes explain (within 10 dB of
    // their bound): those belong to the louder peak's region, and a side
    // lobe turned by a frequency of its own would come out as a spur. A
    // quiet partial away from loud ones stays a peak, however quiet.
    // Nothing farther than where even the loudest bin's side lobes fall
    // below a peak can explain it: the search stops there.
    //
    // Each peak is tested against all the maxima within its reach at once:
    // a table over the bins holds 10 times each maximum's power (0
    // elsewhere), and the peak is explained if any of them times its side
    // lobes' bound at its distance is above the peak's power, eight
    // distances at a time. Before the peak, the table holds the maxima in
    // the order the list being kept lays them out: the peaks kept so far,
    // and the latest maxima, as many as have been dropped.
    float *table = lobeTable.data() + sideLobeTablePad;
    std::fill(lobeTable.begin(), lobeTable.begin() + sideLobeTablePad + last + sideLobeTablePad, 0.0f);
    for (std::size_t i = 0; i < peaks.size(); ++i)
        table[peaks[i]] = 10.0f * power[peaks[i]];
    const float *bound = sideLobeBound.data() + 2;
    const float *reversed = reversedSideLobeBound.data();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const int k = peaks[i];
        const float p = power[k];
        const float needed = p / (10.0f * loudest);
        // The bound falls with the distance: the reach is 1 plus how many
        // distances from 2 on have a bound above what is needed (counted
        // without branches, eight at a time).
        const int reach = 1 + countAbove(bound, needed);
        const bool explained = explainedWithin(table + k, bound, reversed, p, reach);
        keptPeak[i] = !explained;
        if (!explained) {
            // The list's entry that this one takes leaves the table if it
            // was dropped.
            if (!keptPeak[kept])
                table[peaks[kept]] = 0.0f;
            peaks[kept++] = k;
        }
    }
    peaks.resize(kept);
}

void PhaseVocoderEngine::fitClosePartials()
{
    // Partials closer than two main lobes share bins: a bin between them
    // holds both, and no one turn of its phase suits both. Such partials
    // are fitted together (each a Hann lobe at its own frequency), so that
    // each can be turned on its own. Only steady ones: peaks that the
    // previous frame had within half a bin (noise has close peaks too,
    // but few that stay); and only below 5 kHz, where the harmonics of
    // chords crowd (above, what crowds is mostly noise). The frequencies
    // are the channels' together; each channel has its own amplitudes.
    previousPartials.swap(partials);
    previousPartialAmplitudes.swap(partialAmplitudes);
    partials.clear();
    previousPeakBins.swap(peakBins);
    peakBins.clear();
    const float *power = summedPower.data();
    for (int k : peaks) {
        if (k > clusterBins)
            break;
        // The larger neighbour's magnitude over the peak's.
        const bool up = power[k + 1] > power[k - 1];
        const float a = std::sqrt((up ? power[k + 1] : power[k - 1]) / power[k]);
        const float offset = (2 * a - 1) / (a + 1);
        peakBins.push_back(k + (up ? offset : -offset));
    }
    const std::vector<double> &bins = peakBins;
    const std::vector<double> &earlier = previousPeakBins;
    std::size_t match = 0;
    auto steady = [&](std::size_t i) {
        while (match < earlier.size() && earlier[match] < bins[i] - 0.5)
            ++match;
        return match < earlier.size() && earlier[match] <= bins[i] + 0.5;
    };
    const std::size_t count = bins.size();
    std::size_t first = 0;
    bool allSteady = count > 0 && steady(0);
    for (std::size_t i = 1; i <= count; ++i) {
        if (i == count || bins[i] - bins[i - 1] >= 2 * mainLobe) {
            if (allSteady && i - first >= 2 && i - first <= largestCluster && peaks[first] > 2 * mainLobe)
                fitCluster(first, i);
            first = i;
            allSteady = true;
        }
        if (i < count)
            allSteady = allSteady && steady(i);
    }
}

TIVORO_PER_FRAME void PhaseVocoderEngine::fitCluster(std::size_t first, std::size_t last)
{
    const std::size_t count = last - first;
    const std::size_t base = partials.size();
    const std::size_t perPartial = channels.size();
    for (std::size_t i = first; i < last; ++i) {
        Partial partial;
        partial.peak = static_cast<int>(i);
        partial.bin = peakBins[i];
        partial.sine = sinePi(partial.bin);
        partials.push_back(partial);
    }
    Partial *p = partials.data() + base;
    const int lo = std::max(1, static_cast<int>(std::ceil(p[0].bin - lobeReach)));
    const int hi = std::min(bandBins - 1, static_cast<int>(std::floor(p[count - 1].bin + lobeReach)));
    const int span = hi - lo + 1;
    if (span <= 0 || static_cast<std::size_t>(span) * count > lobes.size()) {
        partials.resize(base);
        return;
    }
    // Least squares: the amplitudes whose lobes sum closest to the bins
    // (one matrix, each channel's bins on the right), then each frequency
    // again from the channels' bins with the neighbours' lobes taken out;
    // twice.
    std::complex<double> *values = fitValues.data();
    for (int round = 0; round < 3; ++round) {
        for (std::size_t j = 0; j < count; ++j)
            for (int k = lo; k <= hi; ++k) {
                const double distance = k - p[j].bin;
                lobes[j * span + (k - lo)] = std::abs(distance) < lobeReach ? lobeAt(k, p[j].bin, p[j].sine) : 0.0;
            }
        for (std::size_t j = 0; j < count; ++j) {
            for (std::size_t c = 0; c < perPartial; ++c) {
                const std::complex<float> *x = channels[c].spectrum.data();
                std::complex<double> sum = 0;
                for (int k = lo; k <= hi; ++k)
                    sum += lobes[j * span + (k - lo)] * std::complex<double>(x[k]);
                values[j * perPartial + c] = sum;
            }
            for (std::size_t l = 0; l < count; ++l) {
                double g = 0;
                for (int k = lo; k <= hi; ++k)
                    g += lobes[j * span + (k - lo)] * lobes[l * span + (k - lo)];
                fitMatrix[j * count + l] = g;
            }
        }
        // Gaussian elimination; the matrix is symmetric and, for lobes at
        // distinct places, positive definite.
        bool singular = false;
        for (std::size_t j = 0; j < count && !singular; ++j) {
            const double pivot = fitMatrix[j * count + j];
            if (!(pivot > 1e-9)) {
                singular = true;
                break;
            }
            for (std::size_t l = j + 1; l < count; ++l) {
                const double factor = fitMatrix[l * count + j] / pivot;
                for (std::size_t q = j; q < count; ++q)
                    fitMatrix[l * count + q] -= factor * fitMatrix[j * count + q];
                for (std::size_t c = 0; c < perPartial; ++c)
                    values[l * perPartial + c] -= factor * values[j * perPartial + c];
            }
        }
        if (singular) {
            partials.resize(base);
            return;
        }
        for (std::size_t j = count; j-- > 0;)
            for (std::size_t c = 0; c < perPartial; ++c) {
                std::complex<double> v = values[j * perPartial + c];
                for (std::size_t q = j + 1; q < count; ++q)
                    v -= fitMatrix[j * count + q] * values[q * perPartial + c];
                values[j * perPartial + c] = v / fitMatrix[j * count + j];
            }
        std::complex<float> *amplitudes = partialAmplitudes.data() + base * perPartial;
        for (std::size_t j = 0; j < count * perPartial; ++j)
            amplitudes[j] = std::complex<float>(values[j]);
        if (round == 2)
            break;
        for (std::size_t j = 0; j < count; ++j) {
            const int k = peaks[p[j].peak];
            double magnitude[3] = {};
            for (int d = -1; d <= 1; ++d) {
                double power = 0;
                for (std::size_t c = 0; c < perPartial; ++c) {
                    std::complex<double> own = channels[c].spectrum[k + d];
                    for (std::size_t l = 0; l < count; ++l) {
                        const double distance = k + d - p[l].bin;
                        if (l != j && std::abs(distance) < lobeReach)
                            own -= std::complex<double>(amplitudes[l * perPartial + c]) * lobeAt(k + d, p[l].bin, p[l].sine);
                    }
                    power += std::norm(own);
                }
                magnitude[d + 1] = std::sqrt(power);
            }
            const double offset = hannOffset(magnitude[0], magnitude[1], magnitude[2]);
            p[j].bin = k + std::clamp(offset, -0.5, 0.5);
            p[j].sine = sinePi(p[j].bin);
        }
    }
    // The next frame tells whether its peaks are steady against where the
    // fit put these partials: next to a neighbour's lobe, what a peak's own
    // bins tell is off by up to a third of a bin, and read against that a
    // steady pair would now and then seem to move and lose its fit for a
    // frame, which turned both partials on their peaks' phases and made
    // their levels beat.
    for (std::size_t j = 0; j < count; ++j)
        peakBins[p[j].peak] = p[j].bin;
}

float PhaseVocoderEngine::changeAt(long long index) const
{
    // The squared first difference at a stream index, over all channels.
    float sum = 0;
    for (const auto &channel : channels) {
        const float *x = channel.input.data() + (index - inputBase);
        const float d = x[0] - (index > inputBase ? x[-1] : 0.0f);
        sum += d * d;
    }
    return sum;
}

TIVORO_PER_FRAME void PhaseVocoderEngine::findOnsets(long long upTo)
{
    // The energy of the input's changes (its first difference, which weighs
    // high frequencies up as an ear hears attacks), block by block, over all
    // channels.
    const int ring = static_cast<int>(blockEnergy.size());
    for (; (blocksDone + 1) * blockSize <= upTo; ++blocksDone) {
        const long long from = blocksDone * blockSize;
        double energy = 0;
        double moment = 0;
        for (const auto &channel : channels) {
            const float *x = channel.input.data() + (from - inputBase);
            const float before = from > inputBase ? x[-1] : 0.0f;
            // The first four differences by hand, the rest four at a time.
            Lanes e = {};
            Lanes m = {};
            Lanes index = {0, 1, 2, 3};
            const Lanes four = {4, 4, 4, 4};
            Lanes d = load(x) - Lanes{before, x[0], x[1], x[2]};
            for (int i = 0;;) {
                const Lanes squared = d * d;
                e += squared;
                m += squared * index;
                i += 4;
                if (i >= blockSize)
                    break;
                index += four;
                d = load(x + i) - load(x + i - 1);
            }
            energy += (e[0] + e[2]) + (e[1] + e[3]);
            moment += (m[0] + m[2]) + (m[1] + m[3]);
        }
        blockEnergy[blocksDone % ring] = static_cast<float>(energy);
        blockCentre[blocksDone % ring] = energy > 0 ? static_cast<float>(moment / energy) : 0.0f;
    }
    // An onset: a block four times as strong as every one of the eight
    // before it, and at least a tenth as strong as the three after it (so
    // that a sound that swells is no onset), not lost in rounding noise. Its
    // time is the block's energy centre. Telling needs the three blocks
    // after it.
    const int history = 8;
    const int ahead = 3;
    for (; blocksJudged + ahead < blocksDone; ++blocksJudged) {
        const float e = blockEnergy[blocksJudged % ring];
        float before = 0;
        for (int b = 1; b <= history; ++b)
            before = std::max(before, blockEnergy[(blocksJudged - b + ring) % ring]);
        float after = 0;
        for (int b = 1; b <= ahead; ++b)
            after = std::max(after, blockEnergy[(blocksJudged + b) % ring]);
        if (e > 4 * before && 10 * e >= after && e > 1e-9f * blockSize) {
            Onset &onset = onsets[onsetsFound++ % onsets.size()];
            onset.at = blocksJudged * blockSize + static_cast<long long>(std::lround(blockCentre[blocksJudged % ring]));
            onset.strength = e;
            if (ratio < 1) {
                // Downward, what lies before the onset's time in its frame
                // lands early: the time is then its leading edge, the
                // first sample of the block whose change is a tenth of the
                // block's largest.
                const long long from = blocksJudged * blockSize;
                float largest = 0;
                for (int i = 0; i < blockSize; ++i)
                    largest = std::max(largest, changeAt(from + i));
                int edge = 0;
                while (edge < blockSize && changeAt(from + edge) < 0.1f * largest)
                    ++edge;
                onset.at = from + edge;
            }
        }
    }
}

bool PhaseVocoderEngine::landsBeforeGrain(long long offset) const
{
    // Upward, the resampler plays a frame's grain over the middle 1/r of
    // the frame: an onset near the frame's start lands before the grain
    // sounds. Taking the input's phases afresh there would play the tail
    // after the onset unstretched, so that it died r times too fast and
    // left a hole until the frames without the onset take over; such a
    // frame keeps its phase continuity instead.
    if (ratio <= 1)
        return false;
    const double landing = frameSize / 2.0 + ratio * (static_cast<double>(offset) - frameSize / 2.0);
    return landing < silentHead;
}

void PhaseVocoderEngine::shareFrame(long long frame)
{
    const int n = frameSize;
    const int bins = n / 2 + 1;
    const long long begin = analysisStart(frame);
    // This step runs once the input has reached its due point, past the
    // frame's end: onsets up to there are told, so that one near the
    // frame's end is known to it too.
    findOnsets(stepDue(frame, channelCount));
    // The strongest onset inside the frame, if any. Every frame that holds
    // it resets the bins that rose since the last frame before it (the
    // onset's own), taking the input's phases moved by a phase slope so
    // that the onset lands where the resampler will read it: it then comes
    // out sharp, on time, with nothing before it, wherever it sits in the
    // frame, and the steady sounds around it keep their continuity.
    attack = false;
    tail = false;
    const Onset *strongest = nullptr;
    for (long long i = std::max<long long>(0, onsetsFound - static_cast<long long>(onsets.size())); i < onsetsFound; ++i) {
        const Onset &onset = onsets[i % onsets.size()];
        if (onset.at >= begin && onset.at < begin + n && (!strongest || onset.strength > strongest->strength))
            strongest = &onset;
    }
    keepFrom = 0;
    keepTo = n;
    if (strongest && strongest->at != carriedOnset) {
        // The previous frame is the last without it.
        carriedOnset = strongest->at;
        referencePower = previousSummedPower;
    }
    if (strongest && landsBeforeGrain(strongest->at - begin)) {
        // Upward, a frame whose onset lands before its grain sounds plays
        // only what follows the onset: taking the input's phases afresh
        // would play that tail unstretched (r times too short, a hole
        // until the frames without the onset take over). The onset's bins
        // keep their phase continuity instead and take the level of the
        // frame without the onset's first block, so that a click leaves no
        // echo behind it.
        tail = true;
        keepFrom = static_cast<int>(strongest->at - begin) + blockSize;
    } else if (strongest) {
        attack = true;
        // Content at `offset` from the frame's middle belongs at ratio *
        // offset.
        const double offset = static_cast<double>(strongest->at - begin) - n / 2.0;
        const double move = (ratio - 1) * offset;
        attackMove = move;
        const std::complex<double> step = std::polar(1.0, -twoPi * move / n);
        std::complex<double> turn = 1;
        for (int k = 0; k < bins; ++k, turn *= step)
            moveTurn[k] = std::complex<float>(turn);
        // The move is circular: what it pushes past one end of the frame
        // comes round at the other. Where that would sound, the onset's bins
        // are taken from the part of the frame that stays inside. Downward
        // it never does: the synthesis window is silent wherever the move
        // reaches round to.
        const int wrapped = static_cast<int>(std::ceil(std::abs(move)));
        if (move > silentHead)
            keepTo = n - wrapped;
        else if (move < -n / 16.0 && ratio > 1)
            keepFrom = wrapped;
    }
    findPeaks(summedPower, peaks);
    fitClosePartials();
    if (keepFormants && lifterLength > 0)
        computeEnvelope();
    if ((attack || tail) && (keepFrom > 0 || keepTo < n)) {
        // The onset's bins from the part of the frame that stays inside it.
        for (auto &channel : channels) {
            const float *x = channel.input.data() + (begin - inputBase);
            float *t = fft.time();
            for (int i = 0; i < n; ++i)
                t[i] = i >= keepFrom && i < keepTo ? x[i] * analysisWindow[i] : 0.0f;
            fft.forwardInto(channel.moved.data());
        }
    }
    const int hop = static_cast<int>(synthesisStart(frame) - synthesisStart(frame - 1));
    turnPeaks(hop);
    turnPartials(hop);
    if (tail) {
        // The onset's bins keep their turn, at the level of what follows
        // the onset's first block, over all channels.
        const float *power = summedPower.data();
        const float *before = referencePower.data();
        for (int j = 0; j < bandBins; ++j) {
            float rest = 0;
            for (const auto &channel : channels)
                rest += std::norm(channel.moved[j]);
            tailShare[j] = power[j] > 2 * before[j] && rest < power[j] ? std::sqrt(rest / power[j]) : 1.0f;
        }
    }
    makeRoomForGrain(frame);
}

TIVORO_PER_FRAME void PhaseVocoderEngine::turnPeaks(int hop)
{
    // Each peak's phase advances by its frequency times the synthesis hop:
    // its deviation from the bin's own frequency is measured against the
    // previous frame, and the advance is turned on from the turn the bin
    // had on output in the previous frame. The bins of its region turn with
    // it (identity phase locking). With several channels the peak's
    // advance is that of their bins together (each channel's change since
    // the previous frame, weighted by its level), and every channel's bins
    // take the same turn: whatever lies between the channels (a level, a
    // delay, sources panned apart that share a bin) stays as it was.
    // Phases are handled as unit phasors: a single arc tangent per peak.
    const int n = frameSize;
    const int bins = n / 2 + 1;
    const int gap = analysisHop;
    const bool formants = keepFormants && lifterLength > 0;
    const std::size_t count = peaks.size();
    float *column = peakColumns.data();
    const std::size_t stride = bins;
    float *xReal = column, *xImag = column + stride;
    float *lastReal = column + 2 * stride, *lastImag = column + 3 * stride;
    float *hopReal = column + 4 * stride, *hopImag = column + 5 * stride;
    float *rotorReal = column + 6 * stride, *rotorImag = column + 7 * stride;
    float *changePower = column + 8 * stride;
    std::fill(xReal, xReal + count, 0.0f);
    std::fill(xImag, xImag + count, 0.0f);
    for (const auto &channel : channels) {
        const std::complex<float> *current = channel.spectrum.data();
        const std::complex<float> *previous = channel.previousSpectrum.data();
        for (std::size_t i = 0; i < count; ++i) {
            const int k = peaks[i];
            const std::complex<float> change = times(current[k], std::conj(previous[k]));
            xReal[i] += change.real();
            xImag[i] += change.imag();
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const int k = peaks[i];
        // The turn since the previous frame, less the bin's own.
        const std::complex<float> drift = times({xReal[i], xImag[i]}, std::conj(unitCircle[(static_cast<long long>(k) * gap) & (n - 1)]));
        driftReal[i] = drift.real();
        driftImag[i] = drift.imag();
        changePower[i] = xReal[i] * xReal[i] + xImag[i] * xImag[i];
        lastReal[i] = outputTurn[k].real();
        lastImag[i] = outputTurn[k].imag();
        const std::complex<float> bin = unitCircle[(static_cast<long long>(k) * hop) & (n - 1)];
        hopReal[i] = bin.real();
        hopImag[i] = bin.imag();
        peakGain[i] = formants ? formantGains[k] : 1.0f;
    }
    // The regions: from the quietest bin between two peaks to the next
    // (the last one up to the band's end: above it the bins are dropped).
    int regionStart = 0;
    for (std::size_t i = 0; i < count; ++i) {
        regionStarts[i] = regionStart;
        regionStart = i + 1 < count ? regionEndAfter(i) : bandBins;
    }
    if (formants && count > 0)
        keepLevel();
    const float scale = static_cast<float>(hop) / static_cast<float>(gap);
    for (std::size_t i = 0; i < count; ++i)
        fastSinCos(fastAtan2(driftImag[i], driftReal[i]) * scale, driftImag[i], driftReal[i]);
    peakTurns(xReal, xImag, lastReal, lastImag, hopReal, hopImag, driftReal.data(), driftImag.data(), changePower,
              peakGain.data(), reinterpret_cast<float *>(peakTurn.data()), rotorReal, rotorImag, static_cast<int>(count));
    // Each bin's turn for the next frame.
    for (std::size_t i = 0; i < count; ++i) {
        const int regionEnd = i + 1 < count ? regionStarts[i + 1] : bandBins;
        std::fill(outputTurn.begin() + regionStarts[i], outputTurn.begin() + regionEnd, peakTurn[i]);
    }
    if (count == 0)
        std::fill(outputTurn.begin(), outputTurn.begin() + bandBins, std::complex<float>{});
    if (attack) {
        // The onset's bins take the channels' own moved values: their turn
        // is summed as the channels are synthesised.
        const float *power = summedPower.data();
        const float *before = referencePower.data();
        for (int j = 0; j < bandBins; ++j)
            if (power[j] > 2 * before[j])
                outputTurn[j] = {};
    }
}

void PhaseVocoderEngine::turnPartials(int hop)
{
    // Each fitted partial's phase advances by its own frequency, measured
    // from its amplitudes' turn since the previous frame, over all
    // channels (where it was fitted too; otherwise it keeps its peak's
    // turn).
    const int n = frameSize;
    const std::size_t perPartial = channels.size();
    const float *power = summedPower.data();
    const float *before = referencePower.data();
    const std::vector<Partial> &earlier = previousPartials;
    std::size_t match = 0;
    for (std::size_t index = 0; index < partials.size(); ++index) {
        Partial &partial = partials[index];
        while (match + 1 < earlier.size() && earlier[match + 1].bin <= partial.bin)
            ++match;
        std::size_t previous = earlier.size();
        for (std::size_t m = match; m < std::min(match + 2, earlier.size()); ++m)
            if (std::abs(earlier[m].bin - partial.bin) < 0.5
                && (previous == earlier.size() || std::abs(earlier[m].bin - partial.bin) < std::abs(earlier[previous].bin - partial.bin)))
                previous = m;
        if (attack && power[peaks[partial.peak]] > 2 * before[peaks[partial.peak]]) {
            partial.turn = -twoPi * partial.bin * attackMove / n;
        } else if (previous < earlier.size()) {
            std::complex<double> change = 0;
            for (std::size_t c = 0; c < perPartial; ++c)
                change += std::complex<double>(partialAmplitudes[index * perPartial + c])
                          * std::conj(std::complex<double>(previousPartialAmplitudes[previous * perPartial + c]));
            const double measured = std::arg(change);
            const double middle = 0.5 * (partial.bin + earlier[previous].bin);
            const double expected = twoPi * middle * analysisHop / n;
            const double deviation = std::remainder(measured - expected, twoPi);
            const double frequency = twoPi * middle / n + deviation / analysisHop;
            partial.turn = std::remainder(earlier[previous].turn - measured + frequency * hop, twoPi);
        } else {
            partial.turn = std::arg(std::complex<double>(peakTurn[partial.peak]));
        }
        peakTurn[partial.peak] = std::polar(1.0f, static_cast<float>(partial.turn));
    }
    // The clusters' bins mix their partials' turns: theirs is summed as the
    // channels are synthesised.
    for (std::size_t first = 0; first < partials.size();) {
        const std::size_t last = clusterEnd(first);
        const int from = regionStarts[partials[first].peak];
        const int lastPeak = partials[last - 1].peak;
        const int to = lastPeak + 1 < static_cast<int>(peaks.size()) ? regionStarts[lastPeak + 1] : bandBins;
        std::fill(outputTurn.begin() + from, outputTurn.begin() + to, std::complex<float>{});
        first = last;
    }
}

void PhaseVocoderEngine::keepLevel()
{
    // The envelope's gains move each partial to the level the envelope has
    // where it lands; a voice shifted up then has fewer partials under each
    // resonance, and came out 3 to 6 dB quieter an octave up (and louder
    // down). The frame's gains are scaled together so that its power stays
    // what it was (within 12 dB either way): the balance between its
    // partials is the envelope's, the level the input's.
    const float *power = summedPower.data();
    const std::size_t count = peaks.size();
    double in = 0;
    double out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int regionEnd = i + 1 < count ? regionStarts[i + 1] : bandBins;
        double region = 0;
        for (int k = regionStarts[i]; k < regionEnd; ++k)
            region += power[k];
        in += region;
        out += region * peakGain[i] * peakGain[i];
    }
    if (!(in > 0) || !(out > 0))
        return;
    const float factor = static_cast<float>(std::clamp(std::sqrt(in / out), 0.25, 4.0));
    for (std::size_t i = 0; i < count; ++i)
        peakGain[i] *= factor;
    if (attack)
        for (int j = 0; j < bandBins; ++j)
            onsetGains[j] *= factor;
}

std::size_t PhaseVocoderEngine::clusterEnd(std::size_t first) const
{
    std::size_t last = first + 1;
    while (last < partials.size() && partials[last].peak == partials[last - 1].peak + 1
           && partials[last].bin - partials[last - 1].bin < 2 * mainLobe)
        ++last;
    return last;
}

TIVORO_PER_FRAME void PhaseVocoderEngine::synthesise(Channel &channel, long long frame)
{
    const int n = frameSize;
    const int bins = n / 2 + 1;
    const std::complex<float> *current = channel.spectrum.data();
    const bool formants = keepFormants && lifterLength > 0;
    const std::complex<float> *moved = (attack || tail) && (keepFrom > 0 || keepTo < n) ? channel.moved.data() : current;
    std::complex<float> *out = synthesisSpectrum.data();
    const std::size_t count = peaks.size();
    if (count == 0) {
        std::fill(out, out + bins, std::complex<float>{});
    } else {
        const float *power = summedPower.data();
        const float *before = referencePower.data();
        const float *rotorReal = peakColumns.data() + 6 * static_cast<std::size_t>(bins);
        const float *rotorImag = peakColumns.data() + 7 * static_cast<std::size_t>(bins);
        for (std::size_t i = 0; i < count; ++i) {
            const int regionEnd = i + 1 < count ? regionStarts[i + 1] : bandBins;
            rotate(current + regionStarts[i], {rotorReal[i], rotorImag[i]}, out + regionStarts[i], regionEnd - regionStarts[i]);
        }
        if (attack) {
            // The onset's bins (twice as strong as before it, or more)
            // start afresh, moved into place. Keeping formants, each takes
            // a smooth envelope's gain at its own frequency: gains that
            // stepped from region to region would spread the onset over the
            // whole frame, before it too.
            resetRisenBins(power, before, formants ? onsetGains.data() : nullptr, moved, moveTurn.data(), out, bandBins);
            for (int j = 0; j < bandBins; ++j)
                if (power[j] > 2 * before[j])
                    outputTurn[j] += times(out[j], std::conj(current[j]));
        }
        synthesiseClusters(channel, out, moved);
        if (tail)
            for (int j = 0; j < bandBins; ++j)
                out[j] *= tailShare[j];
    }

    // Above the band the resampler would fold frequencies over.
    std::fill(out + bandBins, out + bins, std::complex<float>{});

    channel.previousSpectrum.swap(channel.spectrum);
    RealFft &transform = oversampling > 1 ? *synthesisFft : fft;
    if (oversampling > 1)
        std::fill(out + bins, out + grainSize / 2 + 1, std::complex<float>{});
    transform.inverseFrom(out);
    const long long begin = grainStart(frame) - stretchedBase;
    const int from = static_cast<int>(std::max<long long>(0, -begin));
    addProducts(channel.stretched.data() + begin + from, transform.time() + from, synthesisWindow.data() + from, grainSize - from);
}

TIVORO_PER_FRAME void PhaseVocoderEngine::synthesiseClusters(const Channel &channel, std::complex<float> *out, const std::complex<float> *moved)
{
    // The bins of a cluster get each partial's lobe (at this channel's
    // amplitude) turned by its own turn, and what the lobes leave over
    // turned with the partial whose region it is.
    const std::size_t perPartial = channels.size();
    const std::size_t own = static_cast<std::size_t>(&channel - channels.data());
    const std::complex<float> *x = channel.spectrum.data();
    const float *power = summedPower.data();
    const float *before = referencePower.data();
    for (std::size_t first = 0; first < partials.size();) {
        const std::size_t last = clusterEnd(first);
        const int from = regionStarts[partials[first].peak];
        const int lastPeak = partials[last - 1].peak;
        const int to = lastPeak + 1 < static_cast<int>(peaks.size()) ? regionStarts[lastPeak + 1] : bandBins;
        std::size_t owner = first;
        for (int k = from; k < to; ++k) {
            while (owner + 1 < last && k >= regionStarts[partials[owner + 1].peak])
                ++owner;
            std::complex<float> model = 0;
            std::complex<float> turned = 0;
            for (std::size_t j = first; j < last; ++j) {
                const double distance = k - partials[j].bin;
                if (std::abs(distance) >= lobeReach)
                    continue;
                const std::complex<float> lobe = partialAmplitudes[j * perPartial + own]
                                                 * static_cast<float>(lobeAt(k, partials[j].bin, partials[j].sine));
                model += lobe;
                turned += times(lobe, peakTurn[partials[j].peak]) * peakGain[partials[j].peak];
            }
            const int ownerPeak = partials[owner].peak;
            out[k] = turned + times(x[k] - model, peakTurn[ownerPeak]) * peakGain[ownerPeak];
            if (attack && power[k] > 2 * before[k])
                out[k] = times(moved[k], moveTurn[k]) * peakGain[ownerPeak];
            outputTurn[k] += times(out[k], std::conj(x[k]));
        }
        first = last;
    }
}

void PhaseVocoderEngine::addWindowSum(long long frame)
{
    const long long begin = grainStart(frame) - stretchedBase;
    const int from = static_cast<int>(std::max<long long>(0, -begin));
    const int to = static_cast<int>(std::min<long long>(grainSize, stretchedCapacity - begin));
    float *target = windowSum.data() + begin;
    for (int i = from; i < to; ++i)
        target[i] += grainWindow[i];
}

TIVORO_PER_FRAME void PhaseVocoderEngine::finishFrame(long long frame)
{
    addWindowSum(frame);
    // No later frame reaches before the next one's first sounding sample:
    // everything before it is final, and is divided by the windows' sum.
    const long long final = grainStart(frame + 1) + static_cast<long long>(oversampling) * silentHead;
    const int from = static_cast<int>(finalUpTo - stretchedBase);
    const int to = static_cast<int>(final - stretchedBase);
    // The sum is not needed again once final: it is turned into the
    // factor in place.
    float *sum = windowSum.data();
    for (int i = from; i < to; ++i)
        sum[i] = sum[i] > 1e-6f ? 1.0f / sum[i] : 0.0f;
    for (auto &channel : channels)
        scale(channel.stretched.data() + from, sum + from, to - from);
    finalUpTo = std::max(finalUpTo, final);
}

void PhaseVocoderEngine::makeRoomForGrain(long long frame)
{
    const long long begin = grainStart(frame);
    if (begin + grainSize - stretchedBase <= stretchedCapacity)
        return;
    // Drop what the resampler has read for good.
    const double read = readOffset + readStep * static_cast<double>(outputPosition);
    const long long keep = static_cast<long long>(std::floor(read)) - ResamplingKernel::halfWidth + 1;
    const long long shift = std::clamp<long long>(keep - stretchedBase, 0, stretchedCapacity);
    const std::size_t kept = static_cast<std::size_t>(stretchedCapacity - shift);
    for (auto &channel : channels) {
        float *data = channel.stretched.data();
        std::memmove(data, data + shift, sizeof(float) * kept);
        std::fill(data + kept, data + stretchedCapacity, 0.0f);
    }
    std::memmove(windowSum.data(), windowSum.data() + shift, sizeof(float) * kept);
    std::fill(windowSum.data() + kept, windowSum.data() + stretchedCapacity, 0.0f);
    stretchedBase += shift;
}

int PhaseVocoderEngine::regionEndAfter(std::size_t index) const
{
    // The region of a peak ends at the quietest bin before the next peak.
    const int k = peaks[index];
    const float *power = summedPower.data();
    int end = k + 1;
    for (int j = k + 1; j < peaks[index + 1]; ++j)
        if (power[j] < power[end])
            end = j;
    return end;
}

TIVORO_PER_FRAME void PhaseVocoderEngine::tabulateGains(const std::vector<float> &envelope, std::vector<float> &gains) const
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
    levelDifferences(envelope.data(), size / 2, static_cast<float>(ratio) * scale, scale, out, bandBins);
    for (int j = 0; j < bandBins; ++j)
        out[j] = fastExp(out[j]);
}

TIVORO_PER_FRAME void PhaseVocoderEngine::computeEnvelope()
{
    // The envelope runs through the frame's partials: the log level of each
    // peak of the channels' summed power (its top found by a parabola
    // through three bins), joined by cubic segments and held flat beyond
    // the first and the last; then smoothed by cutting its cepstrum. A lone
    // tone gives a flat envelope, the harmonics of a vowel trace its
    // resonances, and the dips between harmonics play no part. The line is
    // drawn at every step-th bin, as many as the cut needs.
    RealFft &transform = *envelopeFft;
    const int size = transform.size();
    const int points = size / 2 + 1;
    const double step = static_cast<double>(frameSize) / size;
    std::complex<float> *line = transform.spectrum();
    const std::vector<float> &power = summedPower;
    if (peaks.empty()) {
        std::fill(envelope.begin(), envelope.end(), 0.0f);
        std::fill(formantGains.begin(), formantGains.end(), 1.0f);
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
    halfLogs(power.data(), binLevels.data(), std::min(frameSize / 2 + 1, bandBins + 1));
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
    if (attack)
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
    tabulateGains(envelope, formantGains);
    // The onset's bins take their gains from an envelope sixteen times
    // smoother: multiplying the spectrum by a gain curve spreads the onset
    // in time over the curve's quefrencies, and the voice's cut (10 ms at
    // a 200 Hz base) would put its leading edge that far before it.
    if (attack) {
        std::copy_n(cepstrumCopy.begin(), size, cepstrum);
        smooth(onsetLifter, onsetEnvelope);
        tabulateGains(onsetEnvelope, onsetGains);
    }
}

TIVORO_PER_FRAME void PhaseVocoderEngine::emitOutput(float *const *outputs, int offset, int frames)
{
    // In batches: first where each output sample reads and with which taps,
    // then every channel's sums.
    constexpr int taps = ResamplingKernel::taps;
    for (int done = 0; done < frames;) {
        const int count = std::min(frames - done, outputBatch);
        for (int i = 0; i < count; ++i) {
            const double position = readOffset + readStep * static_cast<double>(outputPosition + i);
            const long long whole = static_cast<long long>(std::floor(position));
            const long long first = whole - ResamplingKernel::halfWidth + 1 - stretchedBase;
            // Never out of the final part with the latency above; silence
            // keeps the block whole.
            const bool ready = whole + ResamplingKernel::halfWidth < finalUpTo && first >= 0;
            batchStart[i] = ready ? static_cast<int>(first) : -1;
            if (ready)
                kernel.coefficients(position - static_cast<double>(whole), coefficients.data() + i * taps);
        }
        // Channels two at a time, sharing the taps' loads.
        int c = 0;
        for (; c + 2 <= channelCount; c += 2) {
            const float *first = channels[c].stretched.data();
            const float *second = channels[c + 1].stretched.data();
            float *out0 = outputs[c] + offset + done;
            float *out1 = outputs[c + 1] + offset + done;
            int i = 0;
            for (; i + 4 <= count && batchStart[i] >= 0 && batchStart[i + 3] >= 0; i += 4)
                dotProductsOfTwo(first, second, batchStart.data() + i, coefficients.data() + i * taps, out0 + i, out1 + i);
            for (; i < count; ++i) {
                out0[i] = batchStart[i] < 0 ? 0.0f : dotProduct(first + batchStart[i], coefficients.data() + i * taps);
                out1[i] = batchStart[i] < 0 ? 0.0f : dotProduct(second + batchStart[i], coefficients.data() + i * taps);
            }
        }
        for (; c < channelCount; ++c) {
            const float *stretched = channels[c].stretched.data();
            float *out = outputs[c] + offset + done;
            int i = 0;
            for (; i + 4 <= count && batchStart[i] >= 0 && batchStart[i + 3] >= 0; i += 4)
                dotProducts(stretched, batchStart.data() + i, coefficients.data() + i * taps, out + i);
            for (; i < count; ++i)
                out[i] = batchStart[i] < 0 ? 0.0f : dotProduct(stretched + batchStart[i], coefficients.data() + i * taps);
        }
        outputPosition += count;
        done += count;
    }
}

} // namespace tivoro::pitchshift
