#pragma once

#include "whisper/kernels/AlignedBuffer.h"
#include "whisper/kernels/CpuKernels.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A weight matrix (rows = outputs, columns = inputs) as signed bytes with
// one scale per row, quantised when the model is loaded, packed for
// CpuKernels::int8Product in blocks of 8 rows; the rows and inputs added
// to fill the last block and the last group of 4 are zero.
//
// A row's scale makes its largest magnitude 127, unless two neighbours
// of a pair would then add up to more than 128 (the bound that keeps the
// product exact): then the largest pair's sum becomes 128
// (CpuKernels::quantizeWeights). On Whisper's layers that makes the steps
// a third larger on average than 127 levels would, for products exact to
// the last bit.
class Int8Matrix
{
public:
    Int8Matrix() = default;
    Int8Matrix(std::span<const float> weights, std::size_t rows, std::size_t columns, const CpuKernels &kernels);
    // With the processor's best kernels.
    Int8Matrix(std::span<const float> weights, std::size_t rows, std::size_t columns);
    // Bytes, scales and sums kept elsewhere (a file its maker has mapped),
    // laid out as packed(), scales() and sums() give them: not copied.
    static Int8Matrix borrowing(std::size_t rows, std::size_t columns, const std::int8_t *packed, const float *scales,
                                const std::int32_t *sums);

    std::size_t rows() const { return rowCount; }
    std::size_t columns() const { return columnCount; }
    // Inputs a row, padded: a multiple of 4.
    std::size_t depth() const { return paddedColumns; }
    std::size_t blocks() const { return (rowCount + 7) / 8; }
    const std::int8_t *packed() const { return packedData; }
    // A scale per row, then zeros up to a whole block.
    const float *scales() const { return scaleData; }
    // 128 times the sum of each row's bytes, then zeros likewise.
    const std::int32_t *sums() const { return sumData; }
    // A row's byte for one input.
    std::int8_t byte(std::size_t row, std::size_t column) const
    {
        return packedData[row / 8 * 8 * paddedColumns + column / 4 * 32 + row % 8 * 4 + column % 4];
    }
    // Row `row` as floats again (byte times scale), `columns()` of them.
    void row(std::size_t row, float *out) const;
    std::size_t bytesUsed() const { return blocks() * 8 * (paddedColumns + sizeof(float) + sizeof(std::int32_t)); }

private:
    std::size_t rowCount = 0, columnCount = 0, paddedColumns = 0;
    // Owned unless borrowed; the pointers are to whichever holds them.
    AlignedBuffer<std::int8_t> bytes;
    std::vector<float> rowScales;
    std::vector<std::int32_t> rowSums;
    const std::int8_t *packedData = nullptr;
    const float *scaleData = nullptr;
    const std::int32_t *sumData = nullptr;
};
