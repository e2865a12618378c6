#pragma once

#include "whisper/kernels/AlignedBuffer.h"
#include "whisper/kernels/CpuKernels.h"
#include "whisper/kernels/Int8Matrix.h"
#include "whisper/kernels/ThreadPool.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// out = x W^T + b over rows of activations, with one of the kernels'
// epilogues after it, on the pool's threads. The weights are 8-bit (rows
// quantised dynamically, CpuKernels::int8Product) or the model's own
// 32-bit floats, transposed (CpuKernels::floatProduct), as the layer is
// made; either way it keeps its own copy. Several
// matrices with the same inputs (a layer's query, key and value) can make
// one layer, their outputs side by side, so that one pass over the
// activations feeds them all.
class LinearLayer
{
public:
    enum class Precision { int8, float32 };

    struct Part
    {
        std::span<const float> weight; // outputs x inputs
        std::span<const float> bias;   // empty when the part has none
        std::size_t outputs = 0;
    };

    // Quantised rows of activations, kept between calls.
    struct Scratch
    {
        AlignedBuffer<std::uint8_t> values;
        std::vector<float> scales;
    };

    LinearLayer() = default;
    LinearLayer(const std::vector<Part> &parts, std::size_t inputs, Precision precision);
    // An 8-bit layer quantised before (QuantisedWeights), with its biases.
    LinearLayer(Int8Matrix matrix, std::span<const float> bias);

    std::size_t inputs() const { return inputCount; }
    std::size_t outputs() const { return outputCount; }
    std::size_t bytesUsed() const;
    // Row `output` of W as floats (the token embedding's lookup).
    void row(std::size_t output, float *out) const;
    // The 8-bit weights, on the int8 path; and every output's bias.
    const Int8Matrix *int8() const { return precision == Precision::int8 ? &matrix : nullptr; }
    std::span<const float> biases() const { return bias; }

    void apply(const float *x, std::size_t xStride, std::size_t rows, float *out, std::size_t outStride,
               CpuKernels::Epilogue epilogue, const CpuKernels &kernels, ThreadPool &pool, Scratch &scratch) const;

private:
    std::size_t inputCount = 0, outputCount = 0;
    Precision precision = Precision::int8;
    Int8Matrix matrix;
    AlignedBuffer<float> transposed; // inputs x outputs, on the float32 path
    std::vector<float> bias;         // every part's, zeros where it has none
};
