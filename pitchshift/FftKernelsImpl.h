#pragma once

// The transforms' loops as templates over a vector type, included by each
// kernel unit with its own Lanes (see FftKernels.h for why everything here
// has internal linkage and nothing calls the standard library).
//
// A Lanes type gives: width, V (a vector of width floats), load/store (any
// alignment), splat, reverse (lanes in the opposite order), loadPairs /
// storePairs (width interleaved (re, im) pairs to and from two vectors),
// transpose (width vectors as a width x width matrix), and rowOrder with
// storePairsOfRows: the order of rows before a transpose in which
// storePairs of the transposed vectors is cheapest, and that store.
//
// The complex transform of M points z[n] is a four-step transform with
// M = L x W: vector l holds z[W l .. W l + W), so its lanes are W sequences
// z[W l + w] that an L-point transform handles all at once without moving
// anything across lanes. Lane w of result k1 is then multiplied by
// W_M^(w k1); a block of W results, transposed, puts the W lanes of each
// k1 in one vector each, and a W-point transform across those vectors gives
// Z[k1 + L k2] for W consecutive k1 per vector: the spectrum in order.
// The L-point transforms are Stockham radix-4 stages, decimation in
// frequency, the last of radix 8 where L is not a power of four (of radix 2
// for L = 2), each from one buffer into the other, so that no pass reorders
// bits.

#include "FftKernels.h"

namespace tivoro::pitchshift::fft {
namespace {

template <class V>
inline void multiply(V &re, V &im, V wr, V wi)
{
    const V r = re * wr - im * wi;
    im = re * wi + im * wr;
    re = r;
}

// In place: a, b, c, d become their 4-point DFT, e^(-2 pi i / 4) = -i.
template <class V>
inline void dft4(V &ar, V &ai, V &br, V &bi, V &cr, V &ci, V &dr, V &di)
{
    const V s0r = ar + cr, s0i = ai + ci, d0r = ar - cr, d0i = ai - ci;
    const V s1r = br + dr, s1i = bi + di, d1r = br - dr, d1i = bi - di;
    ar = s0r + s1r;
    ai = s0i + s1i;
    cr = s0r - s1r;
    ci = s0i - s1i;
    br = d0r + d1i; // (a - c) - i (b - d)
    bi = d0i - d1r;
    dr = d0r - d1i; // (a - c) + i (b - d)
    di = d0i + d1r;
}

template <class V>
inline void dft8(V *re, V *im, V half)
{
    dft4(re[0], im[0], re[2], im[2], re[4], im[4], re[6], im[6]);
    dft4(re[1], im[1], re[3], im[3], re[5], im[5], re[7], im[7]);
    // Odd terms times W_8^k: (1 - i) / sqrt 2, -i, -(1 + i) / sqrt 2.
    const V o1r = half * (re[3] + im[3]), o1i = half * (im[3] - re[3]);
    const V o2r = im[5], o2i = -re[5];
    const V o3r = half * (im[7] - re[7]), o3i = -half * (re[7] + im[7]);
    const V e0r = re[0], e0i = im[0], o0r = re[1], o0i = im[1];
    const V e1r = re[2], e1i = im[2], e2r = re[4], e2i = im[4], e3r = re[6], e3i = im[6];
    re[0] = e0r + o0r, im[0] = e0i + o0i;
    re[4] = e0r - o0r, im[4] = e0i - o0i;
    re[1] = e1r + o1r, im[1] = e1i + o1i;
    re[5] = e1r - o1r, im[5] = e1i - o1i;
    re[2] = e2r + o2r, im[2] = e2i + o2i;
    re[6] = e2r - o2r, im[6] = e2i - o2i;
    re[3] = e3r + o3r, im[3] = e3i + o3i;
    re[7] = e3r - o3r, im[7] = e3i - o3i;
}

// Where a stage reads its elements from: two planes, or (the first stage
// of a forward transform) the real signal itself, whose even and odd samples
// are the real and imaginary parts.
template <class Lanes>
struct Planes {
    const float *re;
    const float *im;
    void get(long offset, typename Lanes::V &r, typename Lanes::V &i) const
    {
        r = Lanes::load(re + offset);
        i = Lanes::load(im + offset);
    }
};

template <class Lanes>
struct Pairs {
    const float *pairs;
    void get(long offset, typename Lanes::V &r, typename Lanes::V &i) const { Lanes::loadPairs(pairs + 2 * offset, r, i); }
};

// Where the transform across lanes writes: two planes, or (the end of an
// inverse transform) the real signal, conjugated on the way.
template <class Lanes>
struct PlanesOut {
    static constexpr int natural[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    static constexpr const int *rows = natural;
    float *re;
    float *im;
    void put(long offset, typename Lanes::V r, typename Lanes::V i) const
    {
        Lanes::store(re + offset, r);
        Lanes::store(im + offset, i);
    }
};

template <class Lanes>
struct ConjugatePairsOut {
    float *pairs;
    static constexpr const int *rows = Lanes::rowOrder;
    void put(long offset, typename Lanes::V r, typename Lanes::V i) const { Lanes::storePairsOfRows(pairs + 2 * offset, r, -i); }
};

template <class Lanes>
struct Transforms {
    using V = typename Lanes::V;
    static constexpr int W = Lanes::width;

    // One radix-4 stage: sub-length n, stride s (in elements of W floats).
    // y[q + s (4p + r)] = W_n^(rp) sum_j x[q + s (p + j n / 4)] (-i)^(jr).
    template <class Source>
    static void radix4(int n, int s, const float *twiddles, Source x, float *yr, float *yi)
    {
        const int m = n / 4;
        const long quarter = long(s) * m * W; // floats from x[.. p] to x[.. p + m]
        const long stride = long(s) * W;
        for (int p = 0; p < m; ++p, twiddles += 6) {
            const V w1r = Lanes::splat(twiddles[0]), w1i = Lanes::splat(twiddles[1]);
            const V w2r = Lanes::splat(twiddles[2]), w2i = Lanes::splat(twiddles[3]);
            const V w3r = Lanes::splat(twiddles[4]), w3i = Lanes::splat(twiddles[5]);
            const long in = stride * p;
            float *outR = yr + stride * 4 * p, *outI = yi + stride * 4 * p;
            for (long o = 0; o < stride; o += W) {
                V ar, ai, br, bi, cr, ci, dr, di;
                x.get(in + o, ar, ai);
                x.get(in + o + quarter, br, bi);
                x.get(in + o + 2 * quarter, cr, ci);
                x.get(in + o + 3 * quarter, dr, di);
                dft4(ar, ai, br, bi, cr, ci, dr, di);
                multiply(br, bi, w1r, w1i);
                multiply(cr, ci, w2r, w2i);
                multiply(dr, di, w3r, w3i);
                Lanes::store(outR + o, ar), Lanes::store(outI + o, ai);
                Lanes::store(outR + o + stride, br), Lanes::store(outI + o + stride, bi);
                Lanes::store(outR + o + 2 * stride, cr), Lanes::store(outI + o + 2 * stride, ci);
                Lanes::store(outR + o + 3 * stride, dr), Lanes::store(outI + o + 3 * stride, di);
            }
        }
    }

    // The last stage, of radix n = 8, 4 or 2: n-point DFTs of elements s
    // apart, no twiddles.
    template <int n, class Source>
    static void last(int s, Source x, float *yr, float *yi)
    {
        const long stride = long(s) * W;
        for (long o = 0; o < stride; o += W) {
            V re[n], im[n];
            for (int j = 0; j < n; ++j)
                x.get(o + j * stride, re[j], im[j]);
            if constexpr (n == 8) {
                dft8(re, im, Lanes::splat(0.70710678118654752f));
            } else if constexpr (n == 4) {
                dft4(re[0], im[0], re[1], im[1], re[2], im[2], re[3], im[3]);
            } else if constexpr (n == 2) {
                const V r = re[0] - re[1], i = im[0] - im[1];
                re[0] = re[0] + re[1], im[0] = im[0] + im[1];
                re[1] = r, im[1] = i;
            }
            for (int j = 0; j < n; ++j) {
                Lanes::store(yr + o + j * stride, re[j]);
                Lanes::store(yi + o + j * stride, im[j]);
            }
        }
    }

    // Lane twiddles, transpose and the W-point transforms across lanes; row
    // r of the transpose is result b + Sink::rows[r] of the block.
    template <class Sink>
    static void acrossLanes(const Tables &t, const float *xr, const float *xi, Sink y)
    {
        const int L = t.columns;
        const V half = Lanes::splat(0.70710678118654752f);
        for (int b = 0; b < L; b += W) {
            V re[W], im[W];
            for (int r = 0; r < W; ++r) {
                const int k1 = b + Sink::rows[r];
                re[r] = Lanes::load(xr + k1 * W);
                im[r] = Lanes::load(xi + k1 * W);
                const float *tw = t.laneTwiddles + 2 * k1 * W;
                multiply(re[r], im[r], Lanes::load(tw), Lanes::load(tw + W));
            }
            Lanes::transpose(re);
            Lanes::transpose(im);
            if constexpr (W == 8)
                dft8(re, im, half);
            else
                dft4(re[0], im[0], re[1], im[1], re[2], im[2], re[3], im[3]);
            for (int k2 = 0; k2 < W; ++k2)
                y.put(b + long(L) * k2, re[k2], im[k2]);
        }
    }

    // The L-point transforms of every lane, the first stage reading from
    // source; returns the buffer that holds their results (0 or 1).
    template <class Source>
    static int laneTransforms(const Tables &t, Source source)
    {
        int n = t.columns;
        int s = 1;
        int out = 1;
        const float *twiddles = t.stageTwiddles;
        bool first = true;
        const auto stage = [&](auto run) {
            if (first)
                run(source);
            else
                run(Planes<Lanes>{t.real[1 - out], t.imag[1 - out]});
            first = false;
            out = 1 - out;
        };
        for (; n >= 16; n /= 4, s *= 4) {
            stage([&](auto x) { radix4(n, s, twiddles, x, t.real[out], t.imag[out]); });
            twiddles += 6 * (n / 4);
        }
        if (n == 8)
            stage([&](auto x) { last<8>(s, x, t.real[out], t.imag[out]); });
        else if (n == 4)
            stage([&](auto x) { last<4>(s, x, t.real[out], t.imag[out]); });
        else if (n == 2)
            stage([&](auto x) { last<2>(s, x, t.real[out], t.imag[out]); });
        else
            stage([&](auto x) { last<1>(s, x, t.real[out], t.imag[out]); }); // L = 1: a copy
        return 1 - out;
    }

    static void forward(const Tables &t, const float *time, float *spectrum)
    {
        const int M = t.half;
        int z = laneTransforms(t, Pairs<Lanes>{time});
        if constexpr (W > 1) {
            acrossLanes(t, t.real[z], t.imag[z], PlanesOut<Lanes>{t.real[1 - z], t.imag[1 - z]});
            z = 1 - z;
        }
        float *zr = t.real[z], *zi = t.imag[z];

        // Z[k] = E[k] + i O[k] with E and O the spectra of the even and odd
        // samples, so with A = Z[k] and B = conj Z[M - k]:
        // E = (A + B) / 2, O = -i (A - B) / 2, X[k] = E + W_N^k O and
        // X[M - k] = conj(E - W_N^k O), for k and M - k at once. Z[M] is Z[0].
        zr[M] = zr[0];
        zi[M] = zi[0];
        const float *cosine = t.realTwiddles, *sine = t.realTwiddles + t.sineOffset;
        const V half = Lanes::splat(0.5f);
        for (int k = 0; k < M / 2 || k == 0; k += W) {
            const int mirror = M - k - (W - 1);
            const V ar = Lanes::load(zr + k), ai = Lanes::load(zi + k);
            const V br = Lanes::reverse(Lanes::load(zr + mirror)), bi = -Lanes::reverse(Lanes::load(zi + mirror));
            const V c = Lanes::load(cosine + k), s = Lanes::load(sine + k);
            const V er = ar + br, ei = ai + bi, dr = ar - br, di = ai - bi;
            // W_N^k (-i) D with W_N^k = c - i s.
            const V tr = c * di - s * dr, ti = -(c * dr + s * di);
            Lanes::storePairs(spectrum + 2 * k, half * (er + tr), half * (ei + ti));
            Lanes::storePairs(spectrum + 2 * mirror, Lanes::reverse(half * (er - tr)), Lanes::reverse(half * (ti - ei)));
        }
        spectrum[0] = zr[0] + zi[0];
        spectrum[1] = 0;
        spectrum[2 * M] = zr[0] - zi[0];
        spectrum[2 * M + 1] = 0;
        if (M > 1) { // X[M / 2], which neither half of the loop reaches, is conj Z[M / 2]
            spectrum[M] = zr[M / 2];
            spectrum[M + 1] = -zi[M / 2];
        }
    }

    static void inverse(const Tables &t, const float *spectrum, float *time)
    {
        const int M = t.half;
        float *yr = t.real[0], *yi = t.imag[0];
        // With A = X[k], B = conj X[M - k]: 2 Z[k] = S + i D with S = A + B and
        // D = W_N^-k (A - B), and 2 Z[M - k] = conj(S - i D). The inverse
        // transform of M points is the conjugate of the forward one of the
        // conjugates: Y = conj(2 Z) goes forward, and its result conjugated
        // is N times the even and odd samples.
        const float *cosine = t.realTwiddles, *sine = t.realTwiddles + t.sineOffset;
        for (int k = 0; k < M / 2 || k == 0; k += W) {
            const int mirror = M - k - (W - 1);
            V ar, ai, mr, mi;
            Lanes::loadPairs(spectrum + 2 * k, ar, ai);
            Lanes::loadPairs(spectrum + 2 * mirror, mr, mi);
            const V br = Lanes::reverse(mr), bi = -Lanes::reverse(mi);
            const V c = Lanes::load(cosine + k), s = Lanes::load(sine + k);
            const V sr = ar + br, si = ai + bi, er = ar - br, ei = ai - bi;
            const V dr = c * er - s * ei, di = s * er + c * ei;
            Lanes::store(yr + k, sr - di);
            Lanes::store(yi + k, -(si + dr));
            // The mirror of k = 0 is Y[M], past the end: into the padding.
            Lanes::store(yr + mirror, Lanes::reverse(sr + di));
            Lanes::store(yi + mirror, Lanes::reverse(si - dr));
        }
        // Y[0] from the real parts of bins 0 and M alone; Y[M / 2], which
        // neither half of the loop reaches, is 2 X[M / 2].
        yr[0] = spectrum[0] + spectrum[2 * M];
        yi[0] = spectrum[2 * M] - spectrum[0];
        if (M > 1) {
            yr[M / 2] = 2 * spectrum[M];
            yi[M / 2] = 2 * spectrum[M + 1];
        }
        const int f = laneTransforms(t, Planes<Lanes>{yr, yi});
        if constexpr (W > 1) {
            acrossLanes(t, t.real[f], t.imag[f], ConjugatePairsOut<Lanes>{time});
        } else {
            for (int i = 0; i < M; ++i) {
                time[2 * i] = t.real[f][i];
                time[2 * i + 1] = -t.imag[f][i];
            }
        }
    }
};

} // namespace
} // namespace tivoro::pitchshift::fft
