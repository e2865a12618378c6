// The kernels every processor runs: plain floats, and four-float vectors in
// the compiler's generic vector extension (SSE2 on x86-64, NEON on arm64).
#include "FftKernelsImpl.h"
#include "VectorTypes.h"

namespace tivoro::pitchshift::fft {
namespace {

// One lane needs no pass across lanes: forward and inverse skip acrossLanes at width 1, so
// transpose, rowOrder and storePairsOfRows are not needed here.
struct ScalarLanes {
    static constexpr int width = 1;
    using V = float;
    static V load(const float *p) { return *p; }
    static void store(float *p, V v) { *p = v; }
    static V splat(float x) { return x; }
    static V reverse(V v) { return v; }
    static void loadPairs(const float *p, V &re, V &im)
    {
        re = p[0];
        im = p[1];
    }
    static void storePairs(float *p, V re, V im)
    {
        p[0] = re;
        p[1] = im;
    }
};

using Float4 = cpu::Floats4;

struct VectorLanes {
    static constexpr int width = 4;
    using V = Float4;
    static V load(const float *p)
    {
        V v;
        // Copied bytewise because p need not be vector-aligned: with M = 16 and k = 0 the mirrored
        // load starts at element 13.
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(float *p, V v) { __builtin_memcpy(p, &v, sizeof v); }
    static V splat(float x) { return V{x, x, x, x}; }
    static V reverse(V v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }
    static void loadPairs(const float *p, V &re, V &im)
    {
        const V a = load(p), b = load(p + 4);
        // Indices 0 to 3 pick from a and 4 to 7 from b, so r0 i0 r1 i1 and r2 i2 r3 i3 part into
        // r0 r1 r2 r3 and i0 i1 i2 i3.
        re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    }
    static void storePairs(float *p, V re, V im)
    {
        store(p, __builtin_shufflevector(re, im, 0, 4, 1, 5));
        store(p + 4, __builtin_shufflevector(re, im, 2, 6, 3, 7));
    }
    static constexpr int rowOrder[4] = {0, 1, 2, 3};
    static void storePairsOfRows(float *p, V re, V im) { storePairs(p, re, im); }
    static void transpose(V *r)
    {
        // Interleaving rows 0 and 1 gives r00 r10 r01 r11; joined with the same halves of rows 2
        // and 3, that becomes column 0, r00 r10 r20 r30.
        const V t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
        const V t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
        const V t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
        const V t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
        r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
};

} // namespace

Kernel scalarKernel()
{
    return {"scalar", 1, &Transforms<ScalarLanes>::forward, &Transforms<ScalarLanes>::inverse};
}

Kernel vectorKernel()
{
    // The 4 must equal VectorLanes::width, since FftPlan lays out its tables by this number while
    // the loops step by the other.
    return {"4-wide vectors", 4, &Transforms<VectorLanes>::forward, &Transforms<VectorLanes>::inverse};
}

} // namespace tivoro::pitchshift::fft
