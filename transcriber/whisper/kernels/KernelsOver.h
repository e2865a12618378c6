/*
 * Does the network's arithmetic a vector at a time, from quantising through matrix products and
 * attention to normalisation, and hands it out as a table of function pointers. quantizeRows and
 * quantizeWeights make the bytes that int8Product multiplies, the weights once Int8Matrix has
 * interleaved them; its exact integer sums become floats only at the end. attend works in floats:
 * one product for the scores, softmax on each row, a second product to weigh the values. Both
 * kinds of product are cut into tiles whose row count is a template parameter. No state is kept
 * between calls, and callers supply the buffers, attend's scratch included.
 */
#pragma once

// The kernels of CpuKernels written once over a vector type V (VecAvx2,
// VecScalar). Included by one translation unit per instruction set, each
// compiled with its own flags, inside an unnamed namespace there. Nothing
// here uses an inline function or template of a library header: one the
// compiler emitted out of line with AVX2 instructions could be the copy
// the linker keeps for the plain build too. The few helpers are our own.

// The including file has included CpuKernels.h, <cstddef> and <cstdint>
// first, outside that namespace.

template<typename V>
struct KernelsOver
{
    using F32 = typename V::F32;
    using I32 = typename V::I32;
    using Bytes = typename V::Bytes;
    // The layouts fix this at 8: int8Tile fills a block of 8 outputs with one vector, and a panel
    // of 16 columns is two. It must also be even, since quantizeWeights handles neighbouring
    // inputs as pairs within one vector.
    static constexpr std::size_t lanes = std::size_t(V::lanes);

    static std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

    // e^x to about one unit in the last place, for x down to -87 (below,
    // 2^-126) and up to 88.
    static F32 exp(F32 x)
    {
        // The clamp keeps n within -126..127, the exponents of normal floats, which is what
        // powerOfTwo has to build. An input of -infinity therefore gives about 1.2e-38 and not 0.
        x = V::min(V::max(x, V::set(-87.33f)), V::set(88.0f));
        const F32 n = V::roundNearest(V::mul(x, V::set(1.44269504088896341f)));
        // x - n ln 2 in two steps (Cody and Waite), |r| <= ln 2 / 2.
        F32 r = V::fma(n, V::set(-0.693145751953125f), x);
        // The constants add up to ln 2; taking the larger part off first keeps the low bits that a
        // single rounded ln 2 would lose. For x = 1, n = 1 and r = 0.306853; the polynomial gives
        // 1.359141, and doubling it 2.718282.
        r = V::fma(n, V::set(-1.42860682030941723212e-6f), r);
        // The Taylor polynomial of degree 6: the next term is below 1.2e-7.
        F32 p = V::set(1.0f / 720.0f);
        p = V::fma(p, r, V::set(1.0f / 120.0f));
        p = V::fma(p, r, V::set(1.0f / 24.0f));
        p = V::fma(p, r, V::set(1.0f / 6.0f));
        p = V::fma(p, r, V::set(0.5f));
        p = V::fma(p, r, V::set(1.0f));
        p = V::fma(p, r, V::set(1.0f));
        return V::mul(p, V::powerOfTwo(n));
    }

    // x Phi(x) = x (1 + erf(x / sqrt 2)) / 2, erf after Abramowitz and
    // Stegun 7.1.26 (absolute error below 1.5e-7).
    static F32 gelu(F32 x)
    {
        // The erf formula holds for arguments from 0 up, so it is worked out on |x| and the sign
        // put back afterwards, erf being odd. For x = -1, z = 0.7071 and erf = 0.6827, which
        // becomes -0.6827, and the result is -0.5 * 0.3173 = -0.1587.
        const F32 z = V::mul(V::abs(x), V::set(0.70710678118654752f));
        const F32 t = V::div(V::set(1.0f), V::fma(z, V::set(0.3275911f), V::set(1.0f)));
        F32 p = V::set(1.061405429f);
        p = V::fma(p, t, V::set(-1.453152027f));
        p = V::fma(p, t, V::set(1.421413741f));
        p = V::fma(p, t, V::set(-0.284496736f));
        p = V::fma(p, t, V::set(0.254829592f));
        p = V::mul(p, t);
        const F32 e = exp(V::sub(V::zero(), V::mul(z, z)));
        const F32 erf = V::copySign(V::sub(V::set(1.0f), V::mul(p, e)), x);
        return V::mul(V::mul(V::set(0.5f), x), V::add(V::set(1.0f), erf));
    }

    static void quantizeRows(const float *x, std::size_t stride, std::size_t rows, std::size_t columns,
                             std::uint8_t *values, std::size_t depth, float *scales)
    {
        // Each row goes through twice, first for its largest magnitude, then to be scaled by 127 /
        // largest. For {0.5, -2, 1} the factor is 63.5, the integers are 32, -127 and 64, the
        // bytes stored 160, 1 and 192, and the scale 2 / 127.
        for (std::size_t r = 0; r < rows; ++r) {
            const float *row = x + r * stride;
            std::uint8_t *q = values + r * depth;
            F32 top = V::zero();
            std::size_t c = 0;
            for (; c + lanes <= columns; c += lanes)
                top = V::max(top, V::abs(V::load(row + c)));
            float largest = V::largest(top);
            for (; c < columns; ++c) {
                const float a = row[c] < 0 ? -row[c] : row[c];
                largest = a > largest ? a : largest;
            }
            // A row of zeros gets factor 0 and scale 0 in place of a division by zero: its bytes
            // are all 128, and its product comes down to the bias.
            const float inverse = largest > 0.0f ? 127.0f / largest : 0.0f;
            scales[r] = largest / 127.0f;
            const F32 factor = V::set(inverse);
            c = 0;
            for (; c + 4 * lanes <= columns; c += 4 * lanes)
                V::storeBytes(q + c, V::offset(V::narrow(V::toIntegers(V::mul(V::load(row + c), factor)),
                                                         V::toIntegers(V::mul(V::load(row + c + lanes), factor)),
                                                         V::toIntegers(V::mul(V::load(row + c + 2 * lanes), factor)),
                                                         V::toIntegers(V::mul(V::load(row + c + 3 * lanes), factor)))));
            // The rest a vector at a time into a scratch row, rounded as
            // the lanes round.
            for (; c < columns; c += lanes) {
                // storeBytes writes 4 * lanes bytes, which at the end of a row would run into the
                // next row or past the buffer, so the bytes pass through an array and only `count`
                // are copied.
                const int count = int(smaller(lanes, columns - c));
                const I32 whole = V::toIntegers(V::mul(V::loadFirst(row + c, count), factor));
                std::uint8_t bytes[4 * lanes];
                V::storeBytes(bytes, V::offset(V::narrow(whole, V::zeroIntegers(), V::zeroIntegers(), V::zeroIntegers())));
                for (int i = 0; i < count; ++i)
                    q[c + std::size_t(i)] = bytes[i];
            }
            for (c = columns; c < depth; ++c)
                q[c] = 128;
        }
    }

    // Eight weights quantised by `inverse`, their pairs brought within 128.
    static F32 roundWeights(F32 x, F32 inverse)
    {
        // `inverse` must come from quantizeWeights' scale, which holds a scaled pair to 128 but
        // for float rounding. Rounding adds at most a half to each of the two, so a pair can reach
        // 129 at worst and one step down is enough.
        const F32 scaled = V::mul(x, inverse);
        F32 q = V::roundNearest(scaled);
        const F32 size = V::abs(q);
        // swapPairs exchanges the two neighbours, so each lane holds its pair's sum. Few vectors
        // have a pair over the bound, and the others leave here without the scalar loop.
        if (!V::anyAbove(V::add(size, V::swapPairs(size)), 128.0f))
            return q;
        float s[lanes], r[lanes];
        V::store(s, scaled);
        V::store(r, q);
        for (std::size_t i = 0; i < lanes; i += 2) {
            const float a = r[i] < 0 ? -r[i] : r[i], b = r[i + 1] < 0 ? -r[i + 1] : r[i + 1];
            if (a + b <= 128.0f)
                continue;
            // How far each magnitude was rounded up. A pair a hair above 70.5 and 57.5 rounds to
            // 71 and 58, 129 in all; lowering the one that moved further, the first on a tie,
            // gives 70 and 58.
            const float upA = a - (s[i] < 0 ? -s[i] : s[i]), upB = b - (s[i + 1] < 0 ? -s[i + 1] : s[i + 1]);
            const std::size_t further = upA >= upB ? i : i + 1;
            // Towards zero for either sign, so that the magnitude shrinks by one.
            r[further] += r[further] > 0.0f ? -1.0f : 1.0f;
        }
        return V::load(r);
    }

    static void quantizeWeights(const float *w, std::size_t rows, std::size_t columns, std::int8_t *out,
                                std::size_t depth, float *scales, std::int32_t *sums)
    {
        for (std::size_t r = 0; r < rows; ++r) {
            const float *x = w + r * columns;
            std::int8_t *q = out + r * depth;
            // The tail in a vector of its own, zeros after it; vectors
            // start on even inputs, so pairs never straddle two.
            const std::size_t whole = columns / lanes * lanes;
            float tail[lanes] = {};
            for (std::size_t c = whole; c < columns; ++c)
                tail[c - whole] = x[c];
            F32 top = V::zero(), pairTop = V::zero();
            // Runs to `whole` inclusive, the last pass reading `tail`; when the columns fill their
            // vectors there is no tail, and the loop stops before it.
            for (std::size_t c = 0; c <= whole; c += lanes) {
                if (c == whole && whole == columns)
                    break;
                const F32 size = V::abs(c < whole ? V::load(x + c) : V::load(tail));
                top = V::max(top, size);
                pairTop = V::max(pairTop, V::add(size, V::swapPairs(size)));
            }
            const float largest = V::largest(top), largestPair = V::largest(pairTop);
            // The larger scale satisfies both bounds. For the pair 1.0 and 0.9, 1 / 127 = 0.00787
            // but 1.9 / 128 = 0.01484, so the second is taken and the bytes are 67 and 61, 128
            // together. With value bytes up to 255, a pair's products then reach at most 255 * 128
            // = 32640, inside a signed 16-bit integer.
            const float scale = largest / 127.0f > largestPair / 128.0f ? largest / 127.0f : largestPair / 128.0f;
            const F32 inverse = V::set(scale > 0.0f ? 1.0f / scale : 0.0f);
            scales[r] = scale;
            // Summed from the rounded weights themselves, after any pair was lowered, because the
            // sum has to match the stored bytes exactly: int8Tile subtracts it to remove the
            // values' offset of 128. The tail's zeros add nothing.
            F32 total = V::zero();
            for (std::size_t c = 0; c < columns; c += lanes) {
                const F32 rounded = roundWeights(c < whole ? V::load(x + c) : V::load(tail), inverse);
                total = V::add(total, rounded);
                std::int8_t bytes[4 * lanes];
                V::storeBytes(bytes, V::narrow(V::toIntegers(rounded), V::zeroIntegers(), V::zeroIntegers(),
                                               V::zeroIntegers()));
                const std::size_t count = smaller(lanes, columns - c);
                for (std::size_t i = 0; i < count; ++i)
                    q[c + i] = bytes[i];
            }
            for (std::size_t c = columns; c < depth; ++c)
                q[c] = 0;
            // Whole numbers below 2^24: the float sum is exact.
            sums[r] = 128 * std::int32_t(V::sum(total));
        }
    }

    // How far ahead of its loads a streaming tile asks for weights: past
    // the memory's latency at the rate a tile of a few rows reads.
    static constexpr std::size_t prefetchDistance = 1024;

    // Multiplies `rowsHere` rows of values by `blocksHere` blocks of weights, holding one vector
    // of 32-bit sums per row and block until the inputs are used up. The largest shapes, 2 by 4
    // and 5 by 2, need 8 and 10 such vectors, which leaves registers for the weights and the
    // repeated inputs. It writes only the outputs of its own rows and blocks.
    template<int rowsHere, int blocksHere>
    static void int8Tile(const CpuKernels::Int8Product &p, std::size_t row, std::size_t block)
    {
        I32 acc[rowsHere][blocksHere];
#pragma GCC unroll 8
        for (int i = 0; i < rowsHere; ++i)
#pragma GCC unroll 8
            for (int j = 0; j < blocksHere; ++j)
                acc[i][j] = V::zeroIntegers();
        const std::int8_t *weights = p.weights + block * p.depth * 8;
        const std::size_t blockStride = p.depth * 8;
        const std::uint8_t *values = p.values + row * p.valueStride;
        const std::size_t groups = p.depth / 4;
        // Each step takes one group, 4 inputs for 8 outputs, 32 bytes a block. Two groups fill a
        // 64-byte cache line, which is why the prefetch below runs on even g only. Near the end it
        // may name an address past the weights; a prefetch is a hint and does not fault.
        for (std::size_t g = 0; g < groups; ++g) {
            // A few rows (a decoder step's) go through the weights once
            // and are done: the weights stream from memory, the
            // vocabulary's tens of megabytes at every step, and the loads
            // wait on them unless they are asked for ahead.
            if constexpr (rowsHere >= 3)
                if (g % 2 == 0)
#pragma GCC unroll 8
                    for (int j = 0; j < blocksHere; ++j)
                        __builtin_prefetch(weights + std::size_t(j) * blockStride + g * 32 + prefetchDistance);
            Bytes w[blocksHere];
#pragma GCC unroll 8
            for (int j = 0; j < blocksHere; ++j)
                w[j] = V::loadBytes(weights + std::size_t(j) * blockStride + g * 32);
#pragma GCC unroll 8
            for (int i = 0; i < rowsHere; ++i) {
                // The same 4 input bytes go into every 32-bit lane, opposite the 4 weights each of
                // the 8 outputs has for them, so one dot4 moves 8 outputs on by 4 inputs.
                const Bytes x = V::repeat4(values + std::size_t(i) * p.valueStride + g * 4);
#pragma GCC unroll 8
                for (int j = 0; j < blocksHere; ++j)
                    acc[i][j] = V::dot4(acc[i][j], x, w[j]);
            }
        }
#pragma GCC unroll 8
        for (int j = 0; j < blocksHere; ++j) {
            const std::size_t first = (block + std::size_t(j)) * 8;
            // Below 8 only in the last block, when the outputs are no multiple of 8: with 20
            // outputs, block 2 starts at 16 and has 4. The bias and the output row have no
            // padding, so neither may be read or written beyond `count`.
            const int count = int(smaller(8, p.outputs - first));
            const bool whole = count == 8;
            const F32 weightScale = whole ? V::load(p.weightScales + first) : V::loadFirst(p.weightScales + first, count);
            const I32 sums = whole ? V::loadIntegers(p.weightSums + first) : V::loadFirstIntegers(p.weightSums + first, count);
            const F32 bias = !p.bias ? V::zero() : whole ? V::load(p.bias + first) : V::loadFirst(p.bias + first, count);
#pragma GCC unroll 8
            for (int i = 0; i < rowsHere; ++i) {
                const F32 scale = V::mul(weightScale, V::set(p.valueScales[row + std::size_t(i)]));
                // The offset comes out while the sums are still integers, so nothing is rounded
                // before the conversion. A value byte of 160 against a weight of 67 gives 10720;
                // less 128 * 67 = 8576 that is 2144, or 32 * 67.
                F32 result = V::fma(V::toFloats(V::subIntegers(acc[i][j], sums)), scale, bias);
                float *out = p.out + (row + std::size_t(i)) * p.outStride + first;
                // Both epilogues act on the finished result, bias included. `store` needs no step
                // of its own and never reads `out`, which may then hold anything.
                if (p.epilogue == CpuKernels::Epilogue::accumulate)
                    result = V::add(result, whole ? V::load(out) : V::loadFirst(out, count));
                else if (p.epilogue == CpuKernels::Epilogue::gelu)
                    result = gelu(result);
                if (whole)
                    V::store(out, result);
                else
                    V::storeFirst(out, result, count);
            }
        }
    }

    // Takes all the rows past one set of blocks, two at a time and an odd one alone, so that the
    // weights just loaded serve again.
    template<int blocksHere>
    static void int8Rows(const CpuKernels::Int8Product &p, std::size_t rowBegin, std::size_t rowEnd, std::size_t block)
    {
        std::size_t r = rowBegin;
        for (; r + 2 <= rowEnd; r += 2)
            int8Tile<2, blocksHere>(p, r, block);
        if (r < rowEnd)
            int8Tile<1, blocksHere>(p, r, block);
    }

    // All of a few rows (a decoder step's hypotheses) in one tile, so that
    // every weight is loaded once: 3 to 5 rows by 2 blocks.
    template<int rowsHere>
    static void int8FewRows(const CpuKernels::Int8Product &p, std::size_t row, std::size_t blockBegin,
                            std::size_t blockEnd)
    {
        std::size_t b = blockBegin;
        for (; b + 2 <= blockEnd; b += 2)
            int8Tile<rowsHere, 2>(p, row, b);
        if (b < blockEnd)
            int8Tile<rowsHere, 1>(p, row, b);
    }

    // Picks tile shapes by the number of rows. The choice affects speed only: the sums are exact
    // integers and each output goes through the same float steps in any tile, so splitting the
    // rows or blocks differently between calls gives the same results.
    static void int8Product(const CpuKernels::Int8Product &p, std::size_t rowBegin, std::size_t rowEnd,
                            std::size_t blockBegin, std::size_t blockEnd)
    {
        // One or two rows, and six or more, take the general path; an empty range falls through it
        // and writes nothing.
        switch (rowEnd - rowBegin) {
        case 5:
            return int8FewRows<5>(p, rowBegin, blockBegin, blockEnd);
        case 4:
            return int8FewRows<4>(p, rowBegin, blockBegin, blockEnd);
        case 3:
            return int8FewRows<3>(p, rowBegin, blockBegin, blockEnd);
        default:
            break;
        }
        // Tiles of 2 rows by 4 blocks (32 outputs): the most products per
        // load that the 16 registers hold. The blocks' weights (32 *
        // depth bytes, at most 96 KiB) stay in the core's cache while
        // every row goes past them.
        std::size_t b = blockBegin;
        for (; b + 4 <= blockEnd; b += 4)
            int8Rows<4>(p, rowBegin, rowEnd, b);
        // Up to three blocks are left over: 10 blocks go as 4, 4 and 2.
        switch (blockEnd - b) {
        case 3:
            int8Rows<3>(p, rowBegin, rowEnd, b);
            break;
        case 2:
            int8Rows<2>(p, rowBegin, rowEnd, b);
            break;
        case 1:
            int8Rows<1>(p, rowBegin, rowEnd, b);
            break;
        default:
            break;
        }
    }

    // A row of b's elements, floats or halves (IEEE 754 binary16).
    static F32 loadRow(const float *p) { return V::load(p); }
    static F32 loadRow(const std::uint16_t *p) { return V::loadHalves(p); }
    static F32 loadRowFirst(const float *p, int count) { return V::loadFirst(p, count); }
    static F32 loadRowFirst(const std::uint16_t *p, int count)
    {
        // loadHalves reads a full vector, so the few halves at the right edge are copied into a
        // zeroed array to keep from reading past the row.
        std::uint16_t some[lanes] = {};
        for (int i = 0; i < count; ++i)
            some[i] = p[i];
        return V::loadHalves(some);
    }

    // c[rowsHere x (up to 16)] = alpha * a . b; `columns` below 16 only at
    // the right edge.
    template<int rowsHere, typename B>
    static void floatTile(std::size_t columns, std::size_t k, float alpha, const float *a, std::size_t lda,
                          const B *b, std::size_t ldb, float *c, std::size_t ldc, bool accumulate)
    {
        // Two vectors of sums for each row of c. With 6 rows that is 12, plus two for b's row and
        // one for the repeated element of a: 15 of the 16 registers AVX2 has.
        F32 acc[rowsHere][2];
        #pragma GCC unroll 8
        for (int i = 0; i < rowsHere; ++i)
            acc[i][0] = acc[i][1] = V::zero();
        if (columns == 2 * lanes) {
            for (std::size_t kk = 0; kk < k; ++kk) {
                const F32 b0 = loadRow(b + kk * ldb), b1 = loadRow(b + kk * ldb + lanes);
                #pragma GCC unroll 8
                for (int i = 0; i < rowsHere; ++i) {
                    const F32 x = V::set(a[std::size_t(i) * lda + kk]);
                    acc[i][0] = V::fma(x, b0, acc[i][0]);
                    acc[i][1] = V::fma(x, b1, acc[i][1]);
                }
            }
        } else {
            // Splits a narrow panel over the two vectors: 11 columns become 8 and 3, 4 columns
            // become 4 and 0. With nothing in the second half, b is not read there and c not
            // written.
            const int first = int(smaller(lanes, columns)), second = int(columns) - first;
            for (std::size_t kk = 0; kk < k; ++kk) {
                const F32 b0 = loadRowFirst(b + kk * ldb, first);
                const F32 b1 = second > 0 ? loadRowFirst(b + kk * ldb + lanes, second) : V::zero();
                #pragma GCC unroll 8
                for (int i = 0; i < rowsHere; ++i) {
                    const F32 x = V::set(a[std::size_t(i) * lda + kk]);
                    acc[i][0] = V::fma(x, b0, acc[i][0]);
                    acc[i][1] = V::fma(x, b1, acc[i][1]);
                }
            }
        }
        // alpha is applied once to the finished sums, not to each of the k terms.
        const F32 scale = V::set(alpha);
        #pragma GCC unroll 8
        for (int i = 0; i < rowsHere; ++i) {
            float *row = c + std::size_t(i) * ldc;
            if (columns == 2 * lanes) {
                // Without `accumulate` c is never read, so it may be uninitialised, as attend's
                // scratch can be. With k = 0 the sums are still zero, and zeros are stored.
                V::store(row, accumulate ? V::fma(acc[i][0], scale, V::load(row)) : V::mul(acc[i][0], scale));
                V::store(row + lanes,
                         accumulate ? V::fma(acc[i][1], scale, V::load(row + lanes)) : V::mul(acc[i][1], scale));
            } else {
                const int first = int(smaller(lanes, columns)), second = int(columns) - first;
                V::storeFirst(row, accumulate ? V::fma(acc[i][0], scale, V::loadFirst(row, first)) : V::mul(acc[i][0], scale),
                              first);
                if (second > 0)
                    V::storeFirst(row + lanes,
                                  accumulate ? V::fma(acc[i][1], scale, V::loadFirst(row + lanes, second))
                                             : V::mul(acc[i][1], scale),
                                  second);
            }
        }
    }

    // Columns j to j + 15 of b, k rows `ldb` apart, start at
    // b + j / 16 * panelStride: 16 for a plain row-major b.
    template<typename B>
    static void product(std::size_t m, std::size_t n, std::size_t k, float alpha, const float *a, std::size_t lda,
                        const B *b, std::size_t ldb, std::size_t panelStride, float *c, std::size_t ldc, bool accumulate)
    {
        // A panel of b, k x 16, is used by every row before the next.
        for (std::size_t j = 0; j < n; j += 2 * lanes) {
            const std::size_t columns = smaller(2 * lanes, n - j);
            // With columns 32 to 47, j = 32 picks panel 2. A plain matrix has its panels 16 floats
            // apart inside the same rows; a panelled one has each panel's rows together, and `ldb`
            // is then the step within a panel.
            const B *panel = b + j / (2 * lanes) * panelStride;
            std::size_t i = 0;
            // Six rows at a time, then one tile for what is left, so 14 rows go as 6, 6 and 2. The
            // panels of b are read again for each tile and the rows of a for each panel, so c must
            // not overlap either.
            for (; i + 6 <= m; i += 6)
                floatTile<6, B>(columns, k, alpha, a + i * lda, lda, panel, ldb, c + i * ldc + j, ldc, accumulate);
            const float *ai = a + i * lda;
            float *ci = c + i * ldc + j;
            switch (m - i) {
            case 5:
                floatTile<5, B>(columns, k, alpha, ai, lda, panel, ldb, ci, ldc, accumulate);
                break;
            case 4:
                floatTile<4, B>(columns, k, alpha, ai, lda, panel, ldb, ci, ldc, accumulate);
                break;
            case 3:
                floatTile<3, B>(columns, k, alpha, ai, lda, panel, ldb, ci, ldc, accumulate);
                break;
            case 2:
                floatTile<2, B>(columns, k, alpha, ai, lda, panel, ldb, ci, ldc, accumulate);
                break;
            case 1:
                floatTile<1, B>(columns, k, alpha, ai, lda, panel, ldb, ci, ldc, accumulate);
                break;
            default:
                break;
            }
        }
    }

    static void floatProduct(std::size_t m, std::size_t n, std::size_t k, float alpha, const float *a, std::size_t lda,
                             const float *b, std::size_t ldb, float *c, std::size_t ldc, bool accumulate)
    {
        product(m, n, k, alpha, a, lda, b, ldb, 2 * lanes, c, ldc, accumulate);
    }

    static void softmax(float *row, std::size_t used, std::size_t length)
    {
        // With no visible key the sum would be 0 and the division by it give no numbers, so the
        // row becomes all zeros.
        if (used == 0) {
            for (std::size_t c = 0; c < length; ++c)
                row[c] = 0.0f;
            return;
        }
        float top = -3.402823466e38f;
        std::size_t c = 0;
        if (used >= lanes) {
            F32 largest = V::load(row);
            for (c = lanes; c + lanes <= used; c += lanes)
                largest = V::max(largest, V::load(row + c));
            top = V::largest(largest);
        }
        for (; c < used; ++c)
            top = row[c] > top ? row[c] : top;
        // Taking the largest off first leaves exponents of 0 and below, so nothing overflows and
        // the largest term is 1. For {1000, 1001} the terms are 0.368 and 1, their sum 1.368, and
        // the results 0.269 and 0.731.
        const F32 shift = V::set(top);
        F32 sums = V::zero();
        c = 0;
        for (; c + lanes <= used; c += lanes) {
            const F32 e = exp(V::sub(V::load(row + c), shift));
            V::store(row + c, e);
            sums = V::add(sums, e);
        }
        float sum = V::sum(sums);
        if (c < used) {
            const int count = int(used - c);
            float tail[lanes];
            // Only the first `count` lanes are copied and summed: the unused ones have been
            // through exp too and would add to the sum.
            V::store(tail, exp(V::sub(V::loadFirst(row + c, count), shift)));
            for (int i = 0; i < count; ++i) {
                row[c + std::size_t(i)] = tail[i];
                sum += tail[i];
            }
        }
        const F32 inverse = V::set(1.0f / sum);
        for (c = 0; c + lanes <= used; c += lanes)
            V::store(row + c, V::mul(V::load(row + c), inverse));
        for (; c < used; ++c)
            row[c] *= 1.0f / sum;
        // The entries past `used` still hold raw scores. attend's second product runs over all the
        // keys, so they must be 0 for the hidden ones to have no weight.
        for (c = used; c < length; ++c)
            row[c] = 0.0f;
    }

    static void attend(const CpuKernels::Attention &at, std::size_t head, std::size_t rowBegin, std::size_t rowEnd,
                       float *scores, float *captured)
    {
        const std::size_t rows = rowEnd - rowBegin;
        if (rows == 0)
            return;
        // The first product takes the keys transposed, with headWidth as its inner length, and
        // gives a row of scores per query; the second takes those scores as its left matrix and
        // keyCount as its inner length. `scale` goes into the first alone.
        const float *queries = at.queries + rowBegin * at.queryStride + head * at.headWidth;
        // A panel stride of 0 means plain rows, where the next 16 columns begin 16 floats further
        // on.
        const std::size_t panels = at.keyPanelStride ? at.keyPanelStride : 2 * lanes;
        // Scores a row apart as wide as the keys, rounded up to a panel.
        const std::size_t width = (at.keyCount + 2 * lanes - 1) / (2 * lanes) * (2 * lanes);
        if (at.keyHalves)
            product(rows, at.keyCount, at.headWidth, at.scale, queries, at.queryStride,
                    at.keyHalves + head * at.keyHeadStride, at.keyStride, panels, scores, width, false);
        else
            product(rows, at.keyCount, at.headWidth, at.scale, queries, at.queryStride, at.keys + head * at.keyHeadStride,
                    at.keyStride, panels, scores, width, false);
        // Scores count rows from rowBegin, `visible` from the first query, hence the two indices.
        // The copy for `captured` must come before softmax, which overwrites the row; it covers
        // hidden keys too and packs its rows keyCount apart, not `width`.
        for (std::size_t r = 0; r < rows; ++r) {
            float *row = scores + r * width;
            if (captured)
                for (std::size_t c = 0; c < at.keyCount; ++c)
                    captured[r * at.keyCount + c] = row[c];
            const std::size_t used = at.visible ? smaller(at.visible[rowBegin + r], at.keyCount) : at.keyCount;
            softmax(row, used, at.keyCount);
        }
        // Each head writes its own headWidth columns of its own rows, so heads and row ranges may
        // be done in any order, given separate scratch.
        float *out = at.out + rowBegin * at.outStride + head * at.headWidth;
        const std::size_t valuePanels = at.valuePanelStride ? at.valuePanelStride : 2 * lanes;
        if (at.valueHalves)
            product(rows, at.headWidth, at.keyCount, 1.0f, scores, width, at.valueHalves + head * at.valueHeadStride,
                    at.valueStride, valuePanels, out, at.outStride, false);
        else
            product(rows, at.headWidth, at.keyCount, 1.0f, scores, width, at.values + head * at.valueHeadStride,
                    at.valueStride, valuePanels, out, at.outStride, false);
    }

    static void geluAll(float *x, std::size_t count)
    {
        std::size_t i = 0;
        for (; i + lanes <= count; i += lanes)
            V::store(x + i, gelu(V::load(x + i)));
        if (i < count)
            V::storeFirst(x + i, gelu(V::loadFirst(x + i, int(count - i))), int(count - i));
    }

    static void expAll(const float *x, std::size_t count, float *out)
    {
        // Every vector is loaded before its result is stored at the same index, so `out` may be x.
        std::size_t i = 0;
        for (; i + lanes <= count; i += lanes)
            V::store(out + i, exp(V::load(x + i)));
        if (i < count)
            V::storeFirst(out + i, exp(V::loadFirst(x + i, int(count - i))), int(count - i));
    }

    // log of the sum of e^x over `count` floats, -infinity for none; the
    // largest is taken out first, so that nothing overflows. Terms are
    // summed a few hundred at a time in floats, the partial sums in a
    // double: over a vocabulary of 50,000 the sum stays within a few
    // units in the last place.
    static float logSumExp(const float *x, std::size_t count)
    {
        constexpr float minusInfinity = -__builtin_inff();
        float top = minusInfinity;
        std::size_t c = 0;
        if (count >= lanes) {
            F32 largest = V::load(x);
            for (c = lanes; c + lanes <= count; c += lanes)
                largest = V::max(largest, V::load(x + c));
            top = V::largest(largest);
        }
        for (; c < count; ++c)
            top = x[c] > top ? x[c] : top;
        // For an empty row, or one of -infinity throughout, the shift would be infinite and the
        // subtraction yield no number, so the answer is returned here.
        if (!(top > minusInfinity))
            return top;
        const F32 shift = V::set(top);
        double total = 0.0;
        c = 0;
        while (c + lanes <= count) {
            // A partial sum covers at most 32 vectors, 256 floats.
            const std::size_t end = smaller(count, c + 32 * lanes);
            F32 sums = V::zero();
            for (; c + lanes <= end; c += lanes)
                sums = V::add(sums, exp(V::sub(V::load(x + c), shift)));
            total += double(V::sum(sums));
        }
        if (c < count) {
            float tail[lanes];
            V::store(tail, exp(V::sub(V::loadFirst(x + c, int(count - c)), shift)));
            for (std::size_t i = 0; c + i < count; ++i)
                total += double(tail[i]);
        }
        // The largest term is 1 after the shift, so the logarithm is of a number no smaller than
        // about 1, and adding `top` undoes the shift: {1000, 1000} gives 1000 + ln 2 = 1000.693.
        // An entry of -infinity adds only about 1e-38, lost beside that 1.
        return top + float(__builtin_log(total));
    }

    static float rowSum(const float *x, std::size_t width)
    {
        F32 sums = V::zero();
        std::size_t i = 0;
        for (; i + lanes <= width; i += lanes)
            sums = V::add(sums, V::load(x + i));
        // The whole vector is added, so this relies on loadFirst leaving the lanes past the count
        // at zero.
        if (i < width)
            sums = V::add(sums, V::loadFirst(x + i, int(width - i)));
        return V::sum(sums);
    }

    static void layerNorm(const float *x, std::size_t stride, std::size_t rows, std::size_t width, const float *gain,
                          const float *bias, float *out, std::size_t outStride)
    {
        for (std::size_t r = 0; r < rows; ++r) {
            const float *in = x + r * stride;
            float *o = out + r * outStride;
            // The mean and the variance are finished before anything in the row is written, which
            // is what allows `out` to be x, given equal strides.
            const float mean = rowSum(in, width) / float(width);
            const F32 centre = V::set(mean);
            F32 squares = V::zero();
            std::size_t i = 0;
            for (; i + lanes <= width; i += lanes) {
                const F32 d = V::sub(V::load(in + i), centre);
                squares = V::fma(d, d, squares);
            }
            float square = V::sum(squares);
            for (; i < width; ++i)
                square += (in[i] - mean) * (in[i] - mean);
            // The variance divides by the width, not width - 1. For {1, 3} the mean is 2, the
            // variance 1 and the normalised values about -1 and 1. The 1e-5 keeps the root above
            // zero for a row of equal values, which comes out as about the bias.
            const float inverse = 1.0f / __builtin_sqrtf(square / float(width) + 1e-5f);
            const F32 factor = V::set(inverse);
            for (i = 0; i + lanes <= width; i += lanes)
                V::store(o + i, V::fma(V::mul(V::sub(V::load(in + i), centre), factor), V::load(gain + i),
                                       V::load(bias + i)));
            for (; i < width; ++i)
                o[i] = (in[i] - mean) * inverse * gain[i] + bias[i];
        }
    }

    static void add(float *x, const float *y, std::size_t count)
    {
        std::size_t i = 0;
        for (; i + lanes <= count; i += lanes)
            V::store(x + i, V::add(V::load(x + i), V::load(y + i)));
        for (; i < count; ++i)
            x[i] += y[i];
    }

    static void halvesToFloats(const std::uint16_t *halves, std::size_t count, float *out)
    {
        std::size_t i = 0;
        for (; i + lanes <= count; i += lanes)
            V::store(out + i, V::loadHalves(halves + i));
        if (i < count) {
            // The last few halves pass through arrays, because both the load and the store work on
            // whole vectors and would run past the ends of the input and the output.
            std::uint16_t in[lanes] = {};
            float converted[lanes];
            for (std::size_t j = i; j < count; ++j)
                in[j - i] = halves[j];
            V::store(converted, V::loadHalves(in));
            for (std::size_t j = i; j < count; ++j)
                out[j] = converted[j - i];
        }
    }

    static void floatsToHalves(const float *x, std::size_t count, std::uint16_t *out)
    {
        std::size_t i = 0;
        for (; i + lanes <= count; i += lanes)
            V::storeHalves(out + i, V::load(x + i));
        if (i < count) {
            // storeHalves writes a full vector, so the tail lands here first and only the halves
            // that belong to `out` are copied.
            std::uint16_t converted[lanes];
            V::storeHalves(converted, V::loadFirst(x + i, int(count - i)));
            for (std::size_t j = i; j < count; ++j)
                out[j] = converted[j - i];
        }
    }

    static CpuKernels table(const char *name)
    {
        // The entries follow the order in which CpuKernels declares its members. A pointer added
        // at the end there but not here would be null, with nothing to stop the build.
        return {name,    quantizeRows, quantizeWeights, int8Product, floatProduct,   attend,        softmax,
                geluAll, expAll,       logSumExp,       layerNorm,   add,            halvesToFloats, floatsToHalves};
    }
};
