#pragma once

// Only for translation units built with -mavx2 -mfma -mf16c: the kernels
// over this type run only where CpuFeatures finds those instructions.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

// One 256-bit register seen as eight floats, eight 32-bit integers or 32
// bytes: the operations the kernels are written in, for AVX2 with FMA and
// F16C.
struct VecAvx2
{
    static constexpr int lanes = 8;
    using F32 = __m256;
    using I32 = __m256i;
    using Bytes = __m256i;

    static F32 zero() { return _mm256_setzero_ps(); }
    static F32 set(float x) { return _mm256_set1_ps(x); }
    static F32 load(const float *p) { return _mm256_loadu_ps(p); }
    static void store(float *p, F32 v) { _mm256_storeu_ps(p, v); }
    static F32 loadHalves(const std::uint16_t *p)
    {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    static void storeHalves(std::uint16_t *p, F32 v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    }

    // The first `count` (0 to 8) lanes; the others read as 0 and are not
    // written.
    static I32 laneMask(int count)
    {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static F32 loadFirst(const float *p, int count) { return _mm256_maskload_ps(p, laneMask(count)); }
    static void storeFirst(float *p, F32 v, int count) { _mm256_maskstore_ps(p, laneMask(count), v); }

    static F32 add(F32 a, F32 b) { return _mm256_add_ps(a, b); }
    static F32 sub(F32 a, F32 b) { return _mm256_sub_ps(a, b); }
    static F32 mul(F32 a, F32 b) { return _mm256_mul_ps(a, b); }
    static F32 div(F32 a, F32 b) { return _mm256_div_ps(a, b); }
    // a * b + c
    static F32 fma(F32 a, F32 b, F32 c) { return _mm256_fmadd_ps(a, b, c); }
    static F32 max(F32 a, F32 b) { return _mm256_max_ps(a, b); }
    static F32 min(F32 a, F32 b) { return _mm256_min_ps(a, b); }
    static F32 abs(F32 a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    // The sign of `sign` on the magnitude of `magnitude`.
    static F32 copySign(F32 magnitude, F32 sign)
    {
        const __m256 bit = _mm256_set1_ps(-0.0f);
        return _mm256_or_ps(_mm256_andnot_ps(bit, magnitude), _mm256_and_ps(bit, sign));
    }
    // Lanes 0 and 1, 2 and 3, ... swapped.
    static F32 swapPairs(F32 a) { return _mm256_permute_ps(a, 0xb1); }
    static bool anyAbove(F32 a, float limit)
    {
        return _mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_set1_ps(limit), _CMP_GT_OQ)) != 0;
    }
    static F32 roundNearest(F32 a) { return _mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    // 2^n for whole n in [-126, 127], given as floats.
    static F32 powerOfTwo(F32 n)
    {
        const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
        return _mm256_castsi256_ps(bits);
    }

    static float sum(F32 v)
    {
        __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        half = _mm_add_ps(half, _mm_movehl_ps(half, half));
        half = _mm_add_ss(half, _mm_movehdup_ps(half));
        return _mm_cvtss_f32(half);
    }
    static float largest(F32 v)
    {
        __m128 half = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        half = _mm_max_ps(half, _mm_movehl_ps(half, half));
        half = _mm_max_ss(half, _mm_movehdup_ps(half));
        return _mm_cvtss_f32(half);
    }

    // Integers, rounded to nearest (ties to even).
    static I32 toIntegers(F32 v) { return _mm256_cvtps_epi32(v); }
    static F32 toFloats(I32 v) { return _mm256_cvtepi32_ps(v); }
    static I32 zeroIntegers() { return _mm256_setzero_si256(); }

    // Four times eight integers (each within -127..127) as 32 bytes, in
    // order.
    static Bytes narrow(I32 a, I32 b, I32 c, I32 d)
    {
        const __m256i words = _mm256_packs_epi32(a, b);  // a0-3 b0-3 | a4-7 b4-7
        const __m256i words2 = _mm256_packs_epi32(c, d); // c0-3 d0-3 | c4-7 d4-7
        const __m256i bytes = _mm256_packs_epi16(words, words2); // a0-3 b0-3 c0-3 d0-3 | a4-7 b4-7 c4-7 d4-7
        return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    static Bytes loadBytes(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
    static void storeBytes(void *p, Bytes v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }
    // Signed bytes moved up by 128 into unsigned ones (b + 128).
    static Bytes offset(Bytes v) { return _mm256_xor_si256(v, _mm256_set1_epi8(char(0x80))); }
    // The same four bytes in each of the eight 32-bit lanes.
    static Bytes repeat4(const void *p)
    {
        std::int32_t four;
        std::memcpy(&four, p, 4);
        return _mm256_set1_epi32(four);
    }

    // Lane i of the result is acc's lane i plus the dot product of bytes
    // 4i..4i+3 of `values`, unsigned, with those of `weights`, signed.
    // The products of each pair are summed in 16 bits with saturation
    // (maddubs): the weights are chosen so that no pair reaches it.
    static I32 dot4(I32 acc, Bytes values, Bytes weights)
    {
        const __m256i pairs = _mm256_maddubs_epi16(values, weights);
        return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
    }
    static I32 loadIntegers(const std::int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static I32 loadFirstIntegers(const std::int32_t *p, int count)
    {
        return _mm256_maskload_epi32(reinterpret_cast<const int *>(p), laneMask(count));
    }
    static I32 subIntegers(I32 a, I32 b) { return _mm256_sub_epi32(a, b); }
};
