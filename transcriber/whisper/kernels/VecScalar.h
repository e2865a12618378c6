/*
 * Models a 256-bit register as a plain array and carries out each vector operation as a loop over
 * its lanes. Registers are passed and returned by value and no state is kept, so calls need no set
 * order. Floats enter from memory as full or half precision, the latter through the two bit-level
 * conversions at the end. For integer work, toIntegers rounds floats, narrow packs four registers
 * into bytes, offset makes them unsigned, and dot4 sums their products with signed weights.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The operations of VecAvx2 in plain C++ on eight lanes at a time, for
// processors without AVX2: the same kernels run over it, with the same
// data layouts and the same integer results. Its multiply-add is two
// roundings, not AVX2's one: a fused one would be a library call per
// element on such processors.
struct VecScalar
{
    static constexpr int lanes = 8;
    struct F32
    {
        float v[8];
    };
    struct I32
    {
        std::int32_t v[8];
    };
    struct Bytes
    {
        std::int8_t v[32];
    };

    // Builds a register from op(0) to op(7); op is not kept past the call, so the lambdas may
    // capture by reference.
    template<typename Op>
    static F32 each(Op op)
    {
        F32 r;
        for (int i = 0; i < 8; ++i)
            r.v[i] = op(i);
        return r;
    }

    static F32 zero() { return set(0.0f); }
    static F32 set(float x)
    {
        return each([&](int) { return x; });
    }
    static F32 load(const float *p)
    {
        return each([&](int i) { return p[i]; });
    }
    static void store(float *p, F32 v) { std::memcpy(p, v.v, sizeof v.v); }
    static F32 loadHalves(const std::uint16_t *p)
    {
        return each([&](int i) { return halfToFloat(p[i]); });
    }
    static void storeHalves(std::uint16_t *p, F32 v)
    {
        for (int i = 0; i < 8; ++i)
            p[i] = floatToHalf(v.v[i]);
    }
    // Elements from count on are not even read, so p may point at the tail of an array: a count of
    // 3 gives three values and five zeros.
    static F32 loadFirst(const float *p, int count)
    {
        return each([&](int i) { return i < count ? p[i] : 0.0f; });
    }
    // The count must not exceed 8, since only it bounds the loop.
    static void storeFirst(float *p, F32 v, int count)
    {
        for (int i = 0; i < count; ++i)
            p[i] = v.v[i];
    }

    static F32 add(F32 a, F32 b)
    {
        return each([&](int i) { return a.v[i] + b.v[i]; });
    }
    static F32 sub(F32 a, F32 b)
    {
        return each([&](int i) { return a.v[i] - b.v[i]; });
    }
    static F32 mul(F32 a, F32 b)
    {
        return each([&](int i) { return a.v[i] * b.v[i]; });
    }
    static F32 div(F32 a, F32 b)
    {
        return each([&](int i) { return a.v[i] / b.v[i]; });
    }
    static F32 fma(F32 a, F32 b, F32 c)
    {
        return each([&](int i) { return a.v[i] * b.v[i] + c.v[i]; });
    }
    static F32 max(F32 a, F32 b)
    {
        // As maxps: the second operand when either is not a number.
        return each([&](int i) { return a.v[i] > b.v[i] ? a.v[i] : b.v[i]; });
    }
    // A comparison with NaN is false, so b is the result then, as with minps.
    static F32 min(F32 a, F32 b)
    {
        return each([&](int i) { return a.v[i] < b.v[i] ? a.v[i] : b.v[i]; });
    }
    static F32 abs(F32 a)
    {
        return each([&](int i) { return std::fabs(a.v[i]); });
    }
    static F32 copySign(F32 magnitude, F32 sign)
    {
        return each([&](int i) { return std::copysign(magnitude.v[i], sign.v[i]); });
    }
    static F32 swapPairs(F32 a)
    {
        // Flipping the lowest bit of the lane number pairs 0 with 1 and 6 with 7.
        return each([&](int i) { return a.v[i ^ 1]; });
    }
    static bool anyAbove(F32 a, float limit)
    {
        for (float x : a.v)
            if (x > limit)
                return true;
        return false;
    }
    static F32 roundNearest(F32 a)
    {
        return each([&](int i) { return std::nearbyint(a.v[i]); });
    }
    static F32 powerOfTwo(F32 n)
    {
        // n must be whole, as the cast drops any fraction; 3 gives 8.
        return each([&](int i) { return std::ldexp(1.0f, int(n.v[i])); });
    }

    static float sum(F32 v)
    {
        // In the order of VecAvx2's reduction, so that both give the same.
        float half[4];
        for (int i = 0; i < 4; ++i)
            half[i] = v.v[i] + v.v[i + 4];
        // Float addition is not associative, so grouping these sums otherwise could change the
        // last bits.
        return (half[0] + half[2]) + (half[1] + half[3]);
    }
    static float largest(F32 v) { return *std::max_element(v.v, v.v + 8); }

    static I32 toIntegers(F32 v)
    {
        I32 r;
        // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4. The rounded value must fit
        // 32 bits, as the cast is undefined otherwise.
        for (int i = 0; i < 8; ++i)
            r.v[i] = std::int32_t(std::nearbyint(v.v[i]));
        return r;
    }
    static F32 toFloats(I32 v)
    {
        return each([&](int i) { return float(v.v[i]); });
    }
    static I32 zeroIntegers() { return {}; }

    static Bytes narrow(I32 a, I32 b, I32 c, I32 d)
    {
        Bytes r;
        const I32 *parts[] = {&a, &b, &c, &d};
        // Register p fills bytes 8p to 8p + 7, so lane 2 of c lands in byte 18. Values outside a
        // byte's range stop at -128 or 127 instead of wrapping.
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < 8; ++i)
                r.v[p * 8 + i] = std::int8_t(std::clamp(parts[p]->v[i], -128, 127));
        return r;
    }
    static Bytes loadBytes(const void *p)
    {
        Bytes r;
        std::memcpy(r.v, p, 32);
        return r;
    }
    static void storeBytes(void *p, Bytes v) { std::memcpy(p, v.v, 32); }
    static Bytes offset(Bytes v)
    {
        // Flipping the top bit adds 128 modulo 256: -127 becomes 1, 0 becomes 128 and 127 becomes
        // 255.
        for (std::int8_t &b : v.v)
            b = std::int8_t(std::uint8_t(b) ^ 0x80u);
        return v;
    }
    static Bytes repeat4(const void *p)
    {
        Bytes r;
        for (int i = 0; i < 32; i += 4)
            std::memcpy(r.v + i, p, 4);
        return r;
    }
    // Without maddubs' saturation of each pair's sum: the weights' pairs
    // are bounded so that it never happens (Int8Matrix).
    static I32 dot4(I32 acc, Bytes values, Bytes weights)
    {
        for (int lane = 0; lane < 8; ++lane) {
            int sum = 0;
            // Values are read back as unsigned, so those moved up by offset add 128 times the
            // weights' sum: 129, 128, 128, 128 with weights 2, 1, 0, 0 give 386, which is 2 plus
            // 384.
            for (int j = 0; j < 4; ++j)
                sum += int(std::uint8_t(values.v[lane * 4 + j])) * weights.v[lane * 4 + j];
            acc.v[lane] += sum;
        }
        return acc;
    }
    static I32 loadIntegers(const std::int32_t *p)
    {
        I32 r;
        std::memcpy(r.v, p, sizeof r.v);
        return r;
    }
    static I32 loadFirstIntegers(const std::int32_t *p, int count)
    {
        // Zeroed first, so that lanes from count on read as 0.
        I32 r{};
        for (int i = 0; i < count; ++i)
            r.v[i] = p[i];
        return r;
    }
    static I32 subIntegers(I32 a, I32 b)
    {
        for (int i = 0; i < 8; ++i)
            a.v[i] -= b.v[i];
        return a;
    }

    // Example: 0x3e00 has exponent 15 and mantissa 512, giving 1536 * 2^-10 = 1.5.
    static float halfToFloat(std::uint16_t h)
    {
        const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
        const std::uint32_t exponent = (h >> 10) & 0x1fu, mantissa = h & 0x3ffu;
        float magnitude;
        // Zero and subnormals have no implicit leading bit, so the mantissa counts steps of 2^-24.
        if (exponent == 0)
            magnitude = std::ldexp(float(mantissa), -24);
        else if (exponent == 31)
            magnitude = mantissa ? NAN : INFINITY;
        else
            magnitude = std::ldexp(float(mantissa | 0x400u), int(exponent) - 25);
        // The sign is set in the bits, which also keeps it on zero and NaN.
        std::uint32_t bits;
        std::memcpy(&bits, &magnitude, 4);
        bits |= sign;
        float result;
        std::memcpy(&result, &bits, 4);
        return result;
    }
    // Rounded to nearest, ties to even, as F16C does.
    static std::uint16_t floatToHalf(float f)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        const std::uint16_t sign = std::uint16_t((bits >> 16) & 0x8000u);
        const float magnitude = std::fabs(f);
        if (std::isnan(f))
            return std::uint16_t(sign | 0x7e00u);
        // 65520 lies halfway between 65504, the largest finite half, and 65536; the tie goes to
        // infinity.
        if (magnitude >= 65520.0f)
            return std::uint16_t(sign | 0x7c00u);
        // Rounding up to 1024 steps is fine: 0x400 is the smallest normal half.
        if (magnitude < 6.103515625e-05f) // below the smallest normal half: steps of 2^-24
            return std::uint16_t(sign | std::uint16_t(std::nearbyint(magnitude * 16777216.0f)));
        int exponent;
        const float fraction = std::frexp(magnitude, &exponent); // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
        auto mantissa = std::uint32_t(std::nearbyint(fraction * 2048.0f)); // 11 significant bits
        // Rounding can carry into the next power of two: 1.9999 reaches 2048 here and becomes 1024
        // with the exponent raised, which is 2.0.
        if (mantissa == 2048) {
            mantissa = 1024;
            ++exponent;
        }
        // The bias is 14, not 15, because frexp's fraction starts at 0.5; subtracting 1024 drops
        // the implicit bit. For 1.5, exponent 1 and mantissa 1536 give 0x3e00.
        return std::uint16_t(sign | std::uint16_t(std::uint32_t(exponent + 14) << 10) | std::uint16_t(mantissa - 1024));
    }
};
