/*
 * Applies a weight matrix and a bias to rows of input, in either float or int8 precision. The
 * constructors join the parts into one matrix and one bias list, stored in the layout that the
 * chosen kernel reads. apply() cuts the output into a grid of tasks for the thread pool; the int8
 * path first quantises the input rows into the caller's scratch buffers. Each output cell belongs
 * to one task, so the tasks write without locking.
 */
#include "whisper/LinearLayer.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Rows a task takes at least: fewer make the threads' share of the
// weights' traffic larger than their work.
constexpr std::size_t rowsPerTask = 64;

// Parts are stacked by output: each weight list is stored output by output, so plain appending
// gives one valid matrix with the same inputs.
std::vector<float> joined(const std::vector<LinearLayer::Part> &parts, std::size_t inputs)
{
    std::size_t outputs = 0;
    for (const LinearLayer::Part &part : parts)
        outputs += part.outputs;
    std::vector<float> all;
    all.reserve(outputs * inputs);
    for (const LinearLayer::Part &part : parts)
        all.insert(all.end(), part.weight.begin(), part.weight.end());
    return all;
}

} // namespace

LinearLayer::LinearLayer(const std::vector<Part> &parts, std::size_t inputs, Precision precision)
    : inputCount(inputs)
    , precision(precision)
{
    for (const Part &part : parts) {
        // A part with 2 outputs over 3 inputs needs 6 weights, and either no biases or exactly 2.
        if (part.weight.size() != part.outputs * inputs || (!part.bias.empty() && part.bias.size() != part.outputs))
            throw std::logic_error("a linear layer's part does not fit its shape");
        outputCount += part.outputs;
    }
    bias.reserve(outputCount);
    for (const Part &part : parts) {
        // Zeros stand in for an absent bias, so the index of a bias is always the index of its
        // output.
        if (part.bias.empty())
            bias.insert(bias.end(), part.outputs, 0.0f);
        else
            bias.insert(bias.end(), part.bias.begin(), part.bias.end());
    }
    if (precision == Precision::int8) {
        // A single part is passed on directly, which spares the copy that joined() makes.
        matrix = parts.size() == 1 ? Int8Matrix(parts.front().weight, outputCount, inputs)
                                   : Int8Matrix(joined(parts, inputs), outputCount, inputs);
        return;
    }
    transposed.resize(inputs * outputCount);
    std::size_t first = 0;
    for (const Part &part : parts) {
        // Stored input by input. With parts of 4 and 6 outputs, input 2 of the second part's
        // output 1 lands at 2 * 10 + 4 + 1 = 25.
        for (std::size_t o = 0; o < part.outputs; ++o)
            for (std::size_t i = 0; i < inputs; ++i)
                transposed[i * outputCount + first + o] = part.weight[o * inputs + i];
        first += part.outputs;
    }
}

// The counts are read before the matrix is moved from. Members initialise in declaration order, so
// both counts must stay declared ahead of matrix.
LinearLayer::LinearLayer(Int8Matrix weights, std::span<const float> biases)
    : inputCount(weights.columns())
    , outputCount(weights.rows())
    , precision(Precision::int8)
    , matrix(std::move(weights))
    , bias(biases.begin(), biases.end())
{
}

std::size_t LinearLayer::bytesUsed() const
{
    return (precision == Precision::int8 ? matrix.bytesUsed() : inputCount * outputCount * sizeof(float))
           + bias.size() * sizeof(float);
}

// Writes inputCount floats to out. In float precision the values of one output lie outputCount
// apart, because the storage is transposed.
void LinearLayer::row(std::size_t output, float *out) const
{
    if (precision == Precision::int8) {
        matrix.row(output, out);
        return;
    }
    for (std::size_t i = 0; i < inputCount; ++i)
        out[i] = transposed[i * outputCount + output];
}

void LinearLayer::apply(const float *x, std::size_t xStride, std::size_t rows, float *out, std::size_t outStride,
                        CpuKernels::Epilogue epilogue, const CpuKernels &kernels, ThreadPool &pool,
                        Scratch &scratch) const
{
    if (rows == 0)
        return;
    const std::size_t threads = pool.size();
    // A grid of row blocks by column blocks of 32 outputs (an int8 tile's
    // width, two of the float tile's), a few tasks a thread so that they
    // even out.
    const std::size_t panels = (outputCount + 31) / 32;
    // With 4 threads and 1280 outputs (40 panels), 128 rows give 2 row blocks and 8 column blocks,
    // 16 tasks; a single row gives 1 by 16.
    const std::size_t rowBlocks = std::max<std::size_t>(1, std::min(rows / rowsPerTask, 4 * threads));
    const std::size_t columnBlocks = threads == 1 ? 1
                                                  : std::max<std::size_t>(1, std::min(panels, (4 * threads + rowBlocks - 1) / rowBlocks));
    const auto grid = [&](auto &&work) {
        // One thread takes the whole product as one task, even where rowBlocks is larger than 1.
        const std::size_t tasks = threads == 1 ? 1 : rowBlocks * columnBlocks;
        const std::size_t rowSplits = threads == 1 ? 1 : rowBlocks;
        pool.run(tasks, [&](std::size_t task, std::size_t) {
            const std::size_t r = task / columnBlocks, c = task % columnBlocks;
            // Column limits are multiples of 32 until clamped: 100 outputs in 3 blocks become
            // 0-32, 32-64 and 64-100.
            work(rows * r / rowSplits, rows * (r + 1) / rowSplits, std::min(outputCount, panels * c / columnBlocks * 32),
                 std::min(outputCount, panels * (c + 1) / columnBlocks * 32));
        });
    };

    if (precision == Precision::float32) {
        grid([&](std::size_t rowBegin, std::size_t rowEnd, std::size_t first, std::size_t last) {
            if (rowBegin == rowEnd || first == last)
                return;
            const bool accumulate = epilogue == CpuKernels::Epilogue::accumulate;
            kernels.floatProduct(rowEnd - rowBegin, last - first, inputCount, 1.0f, x + rowBegin * xStride, xStride,
                                 transposed.data() + first, outputCount, out + rowBegin * outStride + first, outStride,
                                 accumulate);
            for (std::size_t r = rowBegin; r < rowEnd; ++r) {
                // The bias goes in before gelu, so that the activation sees the complete sum.
                kernels.add(out + r * outStride + first, bias.data() + first, last - first);
                if (epilogue == CpuKernels::Epilogue::gelu)
                    kernels.gelu(out + r * outStride + first, last - first);
            }
        });
        return;
    }

    const std::size_t depth = matrix.depth();
    // Scratch is overwritten here and read by the tasks below, so two calls running at once need
    // separate ones.
    scratch.values.resize(rows * depth);
    scratch.scales.resize(rows);
    // Quantising is split by rows alone: 150 rows on 4 threads make 2 tasks, 0-75 and 75-150.
    const std::size_t quantiseTasks = std::max<std::size_t>(1, std::min(threads, rows / rowsPerTask));
    pool.run(quantiseTasks, [&](std::size_t task, std::size_t) {
        const std::size_t begin = rows * task / quantiseTasks, end = rows * (task + 1) / quantiseTasks;
        kernels.quantizeRows(x + begin * xStride, xStride, end - begin, inputCount, scratch.values.data() + begin * depth,
                             depth, scratch.scales.data() + begin);
    });
    CpuKernels::Int8Product product;
    product.values = scratch.values.data();
    product.valueStride = depth;
    product.valueScales = scratch.scales.data();
    product.weights = matrix.packed();
    product.weightScales = matrix.scales();
    product.weightSums = matrix.sums();
    product.bias = bias.data();
    product.depth = depth;
    product.outputs = outputCount;
    product.out = out;
    product.outStride = outStride;
    product.epilogue = epilogue;
    grid([&](std::size_t rowBegin, std::size_t rowEnd, std::size_t first, std::size_t last) {
        if (rowBegin < rowEnd && first < last)
            kernels.int8Product(product, rowBegin, rowEnd, first / 8, (last + 7) / 8);
    });
}
