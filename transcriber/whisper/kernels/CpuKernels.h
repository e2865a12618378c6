#pragma once

#include <cstddef>
#include <cstdint>

// The arithmetic the network spends its time in, written once over a small
// vector type (VecAvx2, VecScalar) and compiled once per instruction set;
// `best()` picks the table for the processor at run time. Nothing above
// this table sees an intrinsic.
//
// Layouts:
// - quantised rows (activations): one float scale per row and a byte per
//   value, the value being (byte - 128) * scale with byte - 128 in
//   -127..127; `depth` bytes a row, depth being the row's length rounded up
//   to a multiple of 4, the padding 128 (zero).
// - packed weights (Int8Matrix): signed bytes in blocks of 8 output rows,
//   each block depth / 4 groups of 32 bytes, a group holding 4 consecutive
//   inputs of each of the 8 rows in turn. An input's two neighbours in its
//   pair (0 and 1, 2 and 3 of a group) add up to at most 128 in
//   magnitude, so that the unsigned-by-signed products of a pair never
//   overflow the 16 bits AVX2 sums them in: the products are exact.
struct CpuKernels
{
    enum class Epilogue {
        store,      // out = product
        accumulate, // out += product
        gelu,       // out = gelu(product)
    };

    // out[r][n] = epilogue(valueScales[r] * weightScales[n] * (values_r . weights_n) + bias[n]),
    // values_r . weights_n being the bytes' sum over the inputs of
    // (value byte) * (weight byte), less weightSums[n] = 128 * (sum of weight
    // bytes), which takes the values' offset out.
    struct Int8Product
    {
        const std::uint8_t *values = nullptr;
        std::size_t valueStride = 0; // bytes from one row to the next
        const float *valueScales = nullptr;
        const std::int8_t *weights = nullptr; // packed, as above
        const float *weightScales = nullptr;
        const std::int32_t *weightSums = nullptr;
        const float *bias = nullptr; // none when null
        std::size_t depth = 0;       // inputs, a multiple of 4
        std::size_t outputs = 0;     // n
        float *out = nullptr;
        std::size_t outStride = 0;
        Epilogue epilogue = Epilogue::store;
    };

    // Attention of some query rows for one head: scores = scale * q . k,
    // a softmax over the keys each row sees, then the values weighted.
    struct Attention
    {
        const float *queries = nullptr; // head h's columns start at h * headWidth
        std::size_t queryStride = 0;
        // Keys transposed: for head h, headWidth rows of keyStride floats
        // (keyStride >= keyCount) from keys + h * keyHeadStride. Or, with
        // a keyPanelStride, in panels of 16 keys, panel i at
        // keys + h * keyHeadStride + i * keyPanelStride, keyStride (16)
        // from one row of its 16 to the next: a growing cache appends
        // panels, and a product reads each panel in one sweep.
        const float *keys = nullptr;
        std::size_t keyStride = 0, keyHeadStride = 0, keyPanelStride = 0;
        // Values: for head h, keyCount rows of headWidth floats from
        // values + h * valueHeadStride, valueStride apart. Or, with a
        // valuePanelStride, in panels of 16 columns, panel i at
        // values + h * valueHeadStride + i * valuePanelStride, its rows
        // valueStride (16) apart.
        const float *values = nullptr;
        std::size_t valueStride = 0, valueHeadStride = 0, valuePanelStride = 0;
        std::size_t keyCount = 0;
        // The same as halves (IEEE 754 binary16), laid out alike, in place
        // of `keys` and `values` where given: half the memory to read.
        const std::uint16_t *keyHalves = nullptr, *valueHalves = nullptr;
        // Query row r sees the keys before visible[r] (a causal mask); all
        // of them when null.
        const std::size_t *visible = nullptr;
        std::size_t headWidth = 0;
        float scale = 1.0f;
        float *out = nullptr; // head h's columns at h * headWidth
        std::size_t outStride = 0;
    };

    const char *name;

    // Quantises `rows` rows of `columns` floats (row i at x + i * stride)
    // into bytes and scales as above, rows `depth` apart: each row's
    // largest magnitude becomes 127, the others round to nearest.
    void (*quantizeRows)(const float *x, std::size_t stride, std::size_t rows, std::size_t columns, std::uint8_t *values,
                         std::size_t depth, float *scales);

    // Quantises `rows` weight rows of `columns` floats into signed bytes,
    // rows `depth` apart (the padding 0), with a scale and 128 times the
    // bytes' sum a row: the scale makes the row's largest magnitude 127,
    // or its largest pair's (inputs 0 and 1, 2 and 3, ...) sum 128 if that
    // is larger, and a pair whose bytes both rounded up past 128 has the
    // one that rounded further brought down a step: every pair then adds
    // up to at most 128, every byte within half a step of its weight.
    void (*quantizeWeights)(const float *w, std::size_t rows, std::size_t columns, std::int8_t *out, std::size_t depth,
                            float *scales, std::int32_t *sums);

    // Rows [rowBegin, rowEnd) and the outputs of weight blocks
    // [blockBegin, blockEnd) of an Int8Product.
    void (*int8Product)(const Int8Product &product, std::size_t rowBegin, std::size_t rowEnd, std::size_t blockBegin,
                        std::size_t blockEnd);

    // c = alpha * a . b, or c += alpha * a . b when `accumulate`, for a
    // m x k, b k x n, all row-major.
    void (*floatProduct)(std::size_t m, std::size_t n, std::size_t k, float alpha, const float *a, std::size_t lda,
                         const float *b, std::size_t ldb, float *c, std::size_t ldc, bool accumulate);

    // Query rows [rowBegin, rowEnd) of head `head`. `scores` holds
    // (rowEnd - rowBegin) rows of scratch, each of keyCount rounded up to a
    // multiple of 16 floats; when `captured`
    // is given, the scaled scores before the softmax are copied there, a
    // row of keyCount floats per query row.
    void (*attend)(const Attention &attention, std::size_t head, std::size_t rowBegin, std::size_t rowEnd,
                   float *scores, float *captured);

    // Softmax of the first `used` of `length` floats in place; the rest
    // become 0.
    void (*softmax)(float *row, std::size_t used, std::size_t length);
    // x * Phi(x), Phi the normal distribution, to within 1e-6 of x.
    void (*gelu)(float *x, std::size_t count);
    void (*exp)(const float *x, std::size_t count, float *out);
    // log(sum of e^x[i]), computed without overflow: the normaliser of a
    // row of logits; -infinity when every x[i] is.
    float (*logSumExp)(const float *x, std::size_t count);
    // out = (x - mean) / sqrt(variance + 1e-5) * gain + bias, per row of
    // `width` floats; out may be x.
    void (*layerNorm)(const float *x, std::size_t stride, std::size_t rows, std::size_t width, const float *gain,
                      const float *bias, float *out, std::size_t outStride);
    // x += y
    void (*add)(float *x, const float *y, std::size_t count);
    void (*halvesToFloats)(const std::uint16_t *halves, std::size_t count, float *out);
    void (*floatsToHalves)(const float *x, std::size_t count, std::uint16_t *out);

    // The fastest table this processor runs.
    static const CpuKernels &best();
    // Plain C++, for any processor.
    static const CpuKernels &scalar();
    // AVX2, FMA and F16C; only where CpuFeatures::hasAvx2().
    static const CpuKernels &avx2();
};
