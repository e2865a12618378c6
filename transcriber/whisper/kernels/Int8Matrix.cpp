#include "Int8Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

Int8Matrix::Int8Matrix(std::span<const float> weights, std::size_t rows, std::size_t columns)
    : rowCount(rows)
    , columnCount(columns)
    , paddedColumns((columns + 3) / 4 * 4)
    , bytes(blocks() * 8 * paddedColumns)
    , rowScales(blocks() * 8, 0.0f)
    , rowSums(blocks() * 8, 0)
{
    std::memset(bytes.data(), 0, blocks() * 8 * paddedColumns);
    for (std::size_t r = 0; r < rows; ++r) {
        const float *w = weights.data() + r * columns;
        float largest = 0.0f, largestPair = 0.0f;
        for (std::size_t c = 0; c < columns; c += 2) {
            const float a = std::fabs(w[c]), b = c + 1 < columns ? std::fabs(w[c + 1]) : 0.0f;
            largest = std::max({largest, a, b});
            largestPair = std::max(largestPair, a + b);
        }
        const float scale = std::max(largest / 127.0f, largestPair / 128.0f);
        const float inverse = scale > 0.0f ? 1.0f / scale : 0.0f;
        rowScales[r] = scale;
        std::int8_t *block = bytes.data() + r / 8 * 8 * paddedColumns;
        std::int32_t sum = 0;
        for (std::size_t c = 0; c < columns; c += 2) {
            const float x[2] = {w[c] * inverse, c + 1 < columns ? w[c + 1] * inverse : 0.0f};
            long q[2] = {std::clamp(std::lrint(x[0]), -127L, 127L), std::clamp(std::lrint(x[1]), -127L, 127L)};
            // Both rounded up past 128 together: the one rounded further
            // goes down a step, within half a step still.
            if (std::labs(q[0]) + std::labs(q[1]) > 128) {
                const int further = std::fabs(float(q[0]) - x[0]) >= std::fabs(float(q[1]) - x[1]) ? 0 : 1;
                q[further] += q[further] > 0 ? -1 : 1;
            }
            for (std::size_t i = 0; i < 2 && c + i < columns; ++i) {
                block[(c + i) / 4 * 32 + r % 8 * 4 + (c + i) % 4] = std::int8_t(q[i]);
                sum += std::int32_t(q[i]);
            }
        }
        rowSums[r] = 128 * sum;
    }
}

void Int8Matrix::row(std::size_t row, float *out) const
{
    for (std::size_t c = 0; c < columnCount; ++c)
        out[c] = float(byte(row, c)) * rowScales[row];
}
