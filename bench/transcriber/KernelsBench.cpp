// The transcriber's kernels on Whisper's shapes, one thread, beside what
// they replace measured in the same run: OpenBLAS's sgemm for the
// products, per-head sgemm with a plain softmax for attention, std::erf
// and std::exp for GELU and softmax. "MAC/s" counts multiply-adds.
// PoolSteps: the thread pool's CPU on the decoder's pattern of calls.
//
//   build/bin/trascrivi_kernels_bench [--benchmark_filter=...]

#include "whisper/kernels/CpuFeatures.h"
#include "whisper/kernels/CpuKernels.h"
#include "whisper/kernels/Int8Matrix.h"
#include "whisper/kernels/ThreadPool.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<float> randomFloats(std::size_t count, float spread)
{
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (float &v : values)
        v = normal(random);
    return values;
}

const CpuKernels &table(int isa)
{
    return isa == 1 && CpuFeatures::hasAvx2() ? CpuKernels::avx2() : CpuKernels::scalar();
}

void macs(benchmark::State &state, double perIteration)
{
    state.counters["MAC/s"] = benchmark::Counter(perIteration, benchmark::Counter::kIsIterationInvariantRate);
}

// rows x inputs activations through an inputs -> outputs layer.
void Int8Linear(benchmark::State &state)
{
    const auto rows = std::size_t(state.range(0)), inputs = std::size_t(state.range(1)),
               outputs = std::size_t(state.range(2));
    const CpuKernels &kernels = table(int(state.range(3)));
    const Int8Matrix weights(randomFloats(outputs * inputs, 0.05f), outputs, inputs);
    const std::vector<float> x = randomFloats(rows * inputs, 1.0f), bias = randomFloats(outputs, 0.1f);
    std::vector<std::uint8_t> values(rows * weights.depth());
    std::vector<float> scales(rows), out(rows * outputs);
    CpuKernels::Int8Product p;
    p.values = values.data();
    p.valueStride = weights.depth();
    p.valueScales = scales.data();
    p.weights = weights.packed();
    p.weightScales = weights.scales();
    p.weightSums = weights.sums();
    p.bias = bias.data();
    p.depth = weights.depth();
    p.outputs = outputs;
    p.out = out.data();
    p.outStride = outputs;
    for (auto _ : state) {
        kernels.quantizeRows(x.data(), inputs, rows, inputs, values.data(), weights.depth(), scales.data());
        kernels.int8Product(p, 0, rows, 0, weights.blocks());
        benchmark::DoNotOptimize(out.data());
    }
    macs(state, double(rows * inputs * outputs));
    state.SetLabel(kernels.name);
}

void SgemmLinear(benchmark::State &state)
{
    const auto rows = std::size_t(state.range(0)), inputs = std::size_t(state.range(1)),
               outputs = std::size_t(state.range(2));
    openblas_set_num_threads(1);
    const std::vector<float> w = randomFloats(outputs * inputs, 0.05f), x = randomFloats(rows * inputs, 1.0f);
    std::vector<float> out(rows * outputs);
    for (auto _ : state) {
        if (rows == 1)
            cblas_sgemv(CblasRowMajor, CblasNoTrans, int(outputs), int(inputs), 1.0f, w.data(), int(inputs), x.data(),
                        1, 0.0f, out.data(), 1);
        else
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(outputs), int(inputs), 1.0f, x.data(),
                        int(inputs), w.data(), int(inputs), 0.0f, out.data(), int(outputs));
        benchmark::DoNotOptimize(out.data());
    }
    macs(state, double(rows * inputs * outputs));
}

// Whisper's shapes: the encoder's 1500 positions through base's and
// small's layers, a decoder step of one and of five hypotheses, and the
// logits of small.
void linearShapes(benchmark::internal::Benchmark *b, bool withIsa)
{
    const std::vector<std::vector<long>> shapes{{1500, 512, 512},  {1500, 512, 2048}, {1500, 2048, 512},
                                                {1500, 768, 768},  {1500, 768, 3072}, {1500, 3072, 768},
                                                {1, 768, 3072},    {5, 768, 3072},    {5, 3072, 768},
                                                {1, 768, 51865},   {5, 768, 51865}};
    for (const auto &shape : shapes)
        for (long isa : withIsa ? std::vector<long>{1, 0} : std::vector<long>{-1}) {
            if (isa == 0 && shape[0] == 1500 && shape[1] * shape[2] > 512 * 512)
                continue; // the plain path on the big ones takes minutes
            std::vector<long> args = shape;
            if (withIsa)
                args.push_back(isa);
            b->Args(args);
        }
    b->Unit(benchmark::kMillisecond);
}

// One head of self-attention over 1500 positions, as the encoder has it:
// keys and values in panels of 16, query blocks of state.range(0) rows.
void FusedAttention(benchmark::State &state)
{
    const std::size_t positions = 1500, panels = (positions + 15) / 16, headWidth = 64,
                      block = std::size_t(state.range(0));
    const CpuKernels &kernels = table(int(state.range(1)));
    const std::vector<float> q = randomFloats(positions * headWidth, 1.0f), keys = randomFloats(panels * 16 * headWidth, 1.0f),
                             values = randomFloats(positions * headWidth, 1.0f);
    std::vector<float> out(positions * headWidth), scores(block * panels * 16);
    CpuKernels::Attention at;
    at.queries = q.data();
    at.queryStride = headWidth;
    at.keys = keys.data();
    at.keyStride = 16;
    at.keyPanelStride = headWidth * 16;
    at.values = values.data();
    at.valueStride = 16;
    at.valuePanelStride = positions * 16;
    at.keyCount = positions;
    at.headWidth = headWidth;
    at.scale = 0.125f;
    at.out = out.data();
    at.outStride = headWidth;
    for (auto _ : state) {
        for (std::size_t r = 0; r < positions; r += block)
            kernels.attend(at, 0, r, std::min(positions, r + block), scores.data(), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    macs(state, double(2 * positions * positions * headWidth));
    state.SetLabel(kernels.name);
}

void SgemmAttention(benchmark::State &state)
{
    const std::size_t positions = 1500, headWidth = 64;
    openblas_set_num_threads(1);
    const std::vector<float> q = randomFloats(positions * headWidth, 1.0f), k = randomFloats(positions * headWidth, 1.0f),
                             v = randomFloats(positions * headWidth, 1.0f);
    std::vector<float> out(positions * headWidth), scores(positions * positions);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(positions), int(positions), int(headWidth), 0.125f,
                    q.data(), int(headWidth), k.data(), int(headWidth), 0.0f, scores.data(), int(positions));
        for (std::size_t r = 0; r < positions; ++r) {
            float *row = scores.data() + r * positions;
            const float top = *std::max_element(row, row + positions);
            float sum = 0;
            for (std::size_t c = 0; c < positions; ++c)
                sum += row[c] = std::exp(row[c] - top);
            for (std::size_t c = 0; c < positions; ++c)
                row[c] /= sum;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(positions), int(headWidth), int(positions), 1.0f,
                    scores.data(), int(positions), v.data(), int(headWidth), 0.0f, out.data(), int(headWidth));
        benchmark::DoNotOptimize(out.data());
    }
    macs(state, double(2 * positions * positions * headWidth));
}

// A decoder step's cross-attention: five hypotheses' queries over a
// window's 1500 keys and values, all heads of one layer of small, kept in
// halves, the keys in panels of 16 as the model keeps them. "bytes/s"
// counts the keys and values read.
void DecoderCrossAttention(benchmark::State &state)
{
    const std::size_t positions = 1500, panels = (positions + 15) / 16, width = 768, heads = 12, headWidth = 64,
                      rows = std::size_t(state.range(0));
    const CpuKernels &kernels = table(int(state.range(1)));
    const std::vector<float> q = randomFloats(rows * width, 1.0f);
    std::vector<std::uint16_t> keys(panels * 16 * width), values(positions * width);
    kernels.floatsToHalves(randomFloats(keys.size(), 1.0f).data(), keys.size(), keys.data());
    kernels.floatsToHalves(randomFloats(values.size(), 1.0f).data(), values.size(), values.data());
    std::vector<float> out(rows * width), scores(rows * panels * 16);
    CpuKernels::Attention at;
    at.queries = q.data();
    at.queryStride = width;
    at.keyHalves = keys.data();
    at.keyStride = 16;
    at.keyHeadStride = headWidth * 16;
    at.keyPanelStride = width * 16;
    at.valueHalves = values.data();
    at.valueStride = 16;
    at.valueHeadStride = positions * headWidth;
    at.valuePanelStride = positions * 16;
    at.keyCount = positions;
    at.headWidth = headWidth;
    at.scale = 0.125f;
    at.out = out.data();
    at.outStride = width;
    for (auto _ : state) {
        for (std::size_t h = 0; h < heads; ++h)
            kernels.attend(at, h, 0, rows, scores.data(), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t((keys.size() + values.size()) * 2));
    state.SetLabel(kernels.name);
}

void Gelu(benchmark::State &state)
{
    const CpuKernels &kernels = table(int(state.range(0)));
    std::vector<float> x = randomFloats(1500 * 3072, 1.0f);
    const std::vector<float> original = x;
    for (auto _ : state) {
        std::copy(original.begin(), original.end(), x.begin());
        kernels.gelu(x.data(), x.size());
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(x.size()));
    state.SetLabel(kernels.name);
}

void GeluStdErf(benchmark::State &state)
{
    std::vector<float> x = randomFloats(1500 * 3072, 1.0f);
    const std::vector<float> original = x;
    for (auto _ : state) {
        std::copy(original.begin(), original.end(), x.begin());
        for (float &v : x)
            v = 0.5f * v * (1.0f + std::erf(v * float(M_SQRT1_2)));
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(x.size()));
}

// The decoder's pattern on the thread pool: a step is 30 calls of 16
// short tasks back to back, then a stretch of the caller's own work (the
// search's bookkeeping) while the workers wait. The CPU counted is the
// whole process's, so that what the workers spend waiting shows: at one
// thread it is the work alone. Run on fewer cores than threads
// (taskset -c 0-1) for a machine busy with other work, where a worker
// often waits for a core.
void PoolSteps(benchmark::State &state)
{
    ThreadPool pool(std::size_t(state.range(0)));
    const std::vector<float> x = randomFloats(1 << 16, 1.0f);
    std::vector<float> sums(16);
    const auto work = [&](std::size_t from, std::size_t count) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < count; ++i)
            sum += x[(from + i) % x.size()];
        return sum;
    };
    for (auto _ : state) {
        for (int call = 0; call < 30; ++call)
            pool.run(16, [&](std::size_t task, std::size_t) { sums[task] = work(task * 4096, 4096); });
        benchmark::DoNotOptimize(work(0, 1 << 18));
        benchmark::DoNotOptimize(sums.data());
    }
}

} // namespace

BENCHMARK(PoolSteps)->Arg(1)->Arg(4)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Int8Linear)->Apply([](benchmark::internal::Benchmark *b) { linearShapes(b, true); });
BENCHMARK(SgemmLinear)->Apply([](benchmark::internal::Benchmark *b) { linearShapes(b, false); });
BENCHMARK(FusedAttention)->Args({24, 1})->Args({48, 1})->Args({96, 1})->Args({48, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(SgemmAttention)->Unit(benchmark::kMillisecond);
BENCHMARK(DecoderCrossAttention)->Args({1, 1})->Args({5, 1})->Args({5, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(Gelu)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(GeluStdErf)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
