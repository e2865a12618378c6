#include "Int8Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// To the nearest whole number, ties to even, in float arithmetic (exact
// below 2^22), so that the loops below vectorise without a library call.
inline float nearest(float x)
{
    constexpr float shift = 12582912.0f; // 1.5 * 2^23
    return (x + shift) - shift;
}

} // namespace

Int8Matrix::Int8Matrix(std::span<const float> weights, std::size_t rows, std::size_t columns)
    : rowCount(rows)
    , columnCount(columns)
    , paddedColumns((columns + 3) / 4 * 4)
    , bytes(blocks() * 8 * paddedColumns)
    , rowScales(blocks() * 8, 0.0f)
    , rowSums(blocks() * 8, 0)
{
    std::memset(bytes.data(), 0, blocks() * 8 * paddedColumns);
    std::vector<float> scaled(paddedColumns, 0.0f), rounded(paddedColumns, 0.0f);
    for (std::size_t r = 0; r < rows; ++r) {
        const float *w = weights.data() + r * columns;
        std::copy_n(w, columns, scaled.data());
        float largest = 0.0f, largestPair = 0.0f;
        for (std::size_t c = 0; c < paddedColumns; c += 2) {
            const float a = std::fabs(scaled[c]), b = std::fabs(scaled[c + 1]);
            largest = std::max(largest, std::max(a, b));
            largestPair = std::max(largestPair, a + b);
        }
        const float scale = std::max(largest / 127.0f, largestPair / 128.0f);
        const float inverse = scale > 0.0f ? 1.0f / scale : 0.0f;
        rowScales[r] = scale;
        for (std::size_t c = 0; c < paddedColumns; ++c) {
            scaled[c] *= inverse;
            rounded[c] = nearest(scaled[c]);
        }
        for (std::size_t c = 0; c < paddedColumns; c += 2) {
            // Both rounded up past 128 together: the one rounded further
            // goes down a step, within half a step still.
            if (std::fabs(rounded[c]) + std::fabs(rounded[c + 1]) > 128.0f) {
                const std::size_t further
                    = std::fabs(rounded[c] - scaled[c]) >= std::fabs(rounded[c + 1] - scaled[c + 1]) ? c : c + 1;
                rounded[further] += rounded[further] > 0.0f ? -1.0f : 1.0f;
            }
        }
        std::int8_t *block = bytes.data() + r / 8 * 8 * paddedColumns + r % 8 * 4;
        std::int32_t sum = 0;
        for (std::size_t c = 0; c < columns; ++c) {
            const auto q = std::int8_t(rounded[c]);
            block[c / 4 * 32 + c % 4] = q;
            sum += q;
        }
        rowSums[r] = 128 * sum;
        std::fill(scaled.begin() + std::ptrdiff_t(columns), scaled.end(), 0.0f);
    }
}

void Int8Matrix::row(std::size_t row, float *out) const
{
    for (std::size_t c = 0; c < columnCount; ++c)
        out[c] = float(byte(row, c)) * rowScales[row];
}
