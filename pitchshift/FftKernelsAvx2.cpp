// The kernel for x86-64 processors with AVX2 and FMA: eight floats per
// vector. This unit alone is compiled for them; FftPlan calls it only where
// the processor says it has both.
#include "FftKernelsImpl.h"

#include <immintrin.h>

namespace tivoro::pitchshift::fft {
namespace {

struct Avx2Lanes {
    static constexpr int width = 8;
    using V = __m256;
    static V load(const float *p) { return _mm256_loadu_ps(p); }
    static void store(float *p, V v) { _mm256_storeu_ps(p, v); }
    static V splat(float x) { return _mm256_set1_ps(x); }
    static V reverse(V v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
    static void loadPairs(const float *p, V &re, V &im)
    {
        // Pairs 0, 1, 4, 5 and 2, 3, 6, 7, so that the shuffles that part
        // real from imaginary stay within the 128-bit halves.
        const V a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 8), 1);
        const V b = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 4)), _mm_loadu_ps(p + 12), 1);
        re = _mm256_shuffle_ps(a, b, 0x88);
        im = _mm256_shuffle_ps(a, b, 0xdd);
    }
    static void storePairs(float *p, V re, V im)
    {
        const V low = _mm256_unpacklo_ps(re, im), high = _mm256_unpackhi_ps(re, im);
        store(p, _mm256_permute2f128_ps(low, high, 0x20));
        store(p + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    // A vector whose lanes hold elements 0, 1, 4, 5, 2, 3, 6, 7 interleaves
    // into pairs in order without crossing the 128-bit halves.
    static constexpr int rowOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    static void storePairsOfRows(float *p, V re, V im)
    {
        store(p, _mm256_unpacklo_ps(re, im));
        store(p + 8, _mm256_unpackhi_ps(re, im));
    }
    static void transpose(V *r)
    {
        const V t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const V t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const V t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const V t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
        const V u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
        const V u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
        const V u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
        const V u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
        r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
        r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
        r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
        r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
        r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
        r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
        r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
        r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
    }
};

} // namespace

Kernel avx2Kernel()
{
    return {"AVX2 and FMA", 8, &Transforms<Avx2Lanes>::forward, &Transforms<Avx2Lanes>::inverse};
}

} // namespace tivoro::pitchshift::fft
