#pragma once

// The loops of FftPlan's transforms, compiled once for each instruction set
// they can use. This header is shared by translation units built with
// different target flags, so it holds nothing but plain data and
// declarations: an inline function here could be emitted by a unit built for
// AVX2 and picked by the linker for code that runs on any x86-64.

namespace tivoro::pitchshift::fft {

// What a plan precomputes for one real size N and one vector width W. The
// real transform runs as a complex transform of M = N / 2 points on the
// even and odd samples; that transform is split into W transforms of
// L = M / W points (one per vector lane), then a twiddle and a W-point
// transform across the lanes.
struct Tables {
    int size = 0;    // N, a power of two, at least 2
    int half = 0;    // M = N / 2
    int width = 1;   // W, floats per vector
    int columns = 0; // L = M / W

    // For each radix-4 stage of the L-point transforms but the last (sub-
    // length n = L, L / 4, ... while n >= 16), and each p < n / 4: W_n^p,
    // W_n^2p, W_n^3p as (re, im) pairs, W_n = e^(-2 pi i / n). The last
    // stage (n = 8, 4 or 2) needs none.
    const float *stageTwiddles = nullptr;
    // For each k1 < L: W lanes of the real parts of W_M^(w k1), then W lanes
    // of the imaginary parts (W > 1 only).
    const float *laneTwiddles = nullptr;
    // cos(2 pi k / N) for k <= M / 2, then at sineOffset sin(2 pi k / N):
    // the turn between the half-length spectrum and the real one.
    const float *realTwiddles = nullptr;
    int sineOffset = 0;
    // Two buffers of M complex points (and a vector more) as planes of real
    // and imaginary parts, 64-byte aligned and apart by other than a
    // multiple of 4 KiB, so that a load from one plane is not taken for a
    // load of a store just made to another.
    float *real[2] = {nullptr, nullptr};
    float *imag[2] = {nullptr, nullptr};
};

// forward: N real samples to N / 2 + 1 interleaved complex bins,
// unnormalised. inverse: those bins to N real samples scaled by N; the
// imaginary parts of bins 0 and N / 2 are ignored.
using Transform = void (*)(const Tables &tables, const float *input, float *output);

struct Kernel {
    const char *name;
    int width;
    Transform forward;
    Transform inverse;
};

Kernel scalarKernel();
// Four floats per vector in the compiler's generic vectors: SSE2 on x86-64,
// NEON on arm64.
Kernel vectorKernel();
#if defined(__x86_64__) || defined(_M_X64)
#define TIVORO_FFT_HAS_AVX2 1
// Eight floats per vector with FMA; only for processors that have both.
Kernel avx2Kernel();
#endif

} // namespace tivoro::pitchshift::fft
