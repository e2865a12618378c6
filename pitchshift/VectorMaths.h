#pragma once

// The phase vocoder's loops over bins, peaks and samples, written so that
// the compiler runs several values at a time: vectors of four and eight
// floats in the compiler's generic vector types, branch-free arc tangent,
// sine and cosine, exponential and logarithm, and the resampler's sums.
// Everything here is inline, so that it is built into each loop that uses
// it for each processor that loop is built for.

#include "ResamplingKernel.h"
#include "VectorTypes.h"
#include "VocoderInstructionSet.h"

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace tivoro::pitchshift::vectors {

constexpr double twoPi = 2 * std::numbers::pi;

// Plain complex product: std::complex's operator* also handles infinities,
// which keeps it from being vectorised.
inline std::complex<float> times(std::complex<float> a, std::complex<float> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Four floats in the compiler's generic vectors (SSE2 on x86-64, NEON on
// arm64).
using Lanes = cpu::Floats4;

inline Lanes load(const float *p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight floats: two SSE2 vectors on any x86-64, one AVX2 vector in the
// loops built for it.
using Wide = cpu::Floats8;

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
    using Mask = cpu::Ints4;
    using WideMask = cpu::Ints8;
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

} // namespace tivoro::pitchshift::vectors
