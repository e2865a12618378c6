/*
 * Quantises a float matrix eight rows at a time and interleaves the bytes into the blocks
 * int8Product reads, or wraps bytes packed earlier. Either way the accessors go through three
 * pointers, so row() and byte() work alike on owned and borrowed data.
 */
#include "whisper/kernels/Int8Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

Int8Matrix::Int8Matrix(std::span<const float> weights, std::size_t rows, std::size_t columns)
    : Int8Matrix(weights, rows, columns, CpuKernels::best())
{
}

Int8Matrix::Int8Matrix(std::span<const float> weights, std::size_t rows, std::size_t columns, const CpuKernels &kernels)
    : rowCount(rows)
    , columnCount(columns)
    , paddedColumns((columns + 3) / 4 * 4)
    , bytes(blocks() * 8 * paddedColumns)
    , rowScales(blocks() * 8, 0.0f)
    , rowSums(blocks() * 8, 0)
{
    // These point into the object's own heap storage, which a move hands over whole, so they stay
    // right in the new owner.
    packedData = bytes.data();
    scaleData = rowScales.data();
    sumData = rowSums.data();
    // Eight rows at a time, then interleaved into their block four
    // inputs (32 bits) at a time.
    std::vector<std::int8_t> quantised(8 * paddedColumns);
    for (std::size_t block = 0; block < blocks(); ++block) {
        const std::size_t first = block * 8, here = std::min<std::size_t>(8, rows - first);
        // quantizeWeights writes only `here` rows, so a short last block must be cleared of the
        // block before: with 10 rows, block 1 holds 2 rows and 6 of zeros.
        std::fill(quantised.begin(), quantised.end(), std::int8_t(0));
        kernels.quantizeWeights(weights.data() + first * columns, here, columns, quantised.data(), paddedColumns,
                                rowScales.data() + first, rowSums.data() + first);
        std::int8_t *out = bytes.data() + block * 8 * paddedColumns;
        for (std::size_t group = 0; group < paddedColumns / 4; ++group)
            for (std::size_t r = 0; r < 8; ++r)
                std::memcpy(out + group * 32 + r * 4, quantised.data() + r * paddedColumns + group * 4, 4);
    }
}

Int8Matrix Int8Matrix::borrowing(std::size_t rows, std::size_t columns, const std::int8_t *packed, const float *scales,
                                 const std::int32_t *sums)
{
    // The three arrays must outlive the matrix and whatever it is moved into.
    Int8Matrix matrix;
    matrix.rowCount = rows;
    matrix.columnCount = columns;
    matrix.paddedColumns = (columns + 3) / 4 * 4;
    matrix.packedData = packed;
    matrix.scaleData = scales;
    matrix.sumData = sums;
    return matrix;
}

void Int8Matrix::row(std::size_t row, float *out) const
{
    for (std::size_t c = 0; c < columnCount; ++c)
        out[c] = float(byte(row, c)) * scaleData[row];
}
