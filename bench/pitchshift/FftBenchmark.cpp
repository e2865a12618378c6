// Real FFTs of the sizes the phase vocoder runs: Tivoro's own (the kernel
// the plan picks on this processor, and its plain-float kernel) beside
// KissFFT and, when built with -DTIVORO_BENCH_FFTW=ON, FFTW with
// FFTW_MEASURE plans; all in single precision, out of place, in one run.
// Every library gets 64-byte aligned buffers, as the engine's RealFft has.
// Times are CPU ns per transform; the repetitions of all the benchmarks run
// in random order among each other, so that a busy spell of the machine
// falls on every library alike, and the table at the end gives the median
// of each one's repetitions (12 unless --benchmark_repetitions says).
#include "FftPlan.h"

#include <benchmark/benchmark.h>
#include <kiss_fftr.h>
#ifdef TIVORO_BENCH_FFTW
#include <fftw3.h>
#endif

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using tivoro::pitchshift::FftPlan;

enum Operation { Forward, Inverse, RoundTrip };
const char *const operationNames[] = {"forward", "inverse", "forward+inverse"};

template <class T>
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t count)
        : values(static_cast<T *>(::operator new(count * sizeof(T), std::align_val_t{64})))
        , count(count)
    {
        std::fill_n(values, count, T{});
    }
    ~AlignedBuffer() { ::operator delete(values, std::align_val_t{64}); }
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;
    T *data() { return values; }
    template <class Range>
    void assign(const Range &range) { std::copy_n(range.begin(), std::min(count, range.size()), values); }

private:
    T *values;
    std::size_t count;
};

std::vector<float> signal(int size)
{
    std::mt19937 random(size);
    std::uniform_real_distribution<float> uniform(-1, 1);
    std::vector<float> x(size);
    for (float &v : x)
        v = uniform(random);
    return x;
}

// A spectrum to invert: a real signal's, scaled so that repeated inverses
// stay in range.
std::vector<std::complex<float>> spectrumOf(const std::vector<float> &x)
{
    FftPlan plan(static_cast<int>(x.size()), FftPlan::Kernel::Scalar);
    std::vector<std::complex<float>> spectrum(x.size() / 2 + 1);
    plan.forward(x.data(), spectrum.data());
    for (auto &bin : spectrum)
        bin /= static_cast<float>(x.size());
    return spectrum;
}

// Each function runs one operation; the second argument selects it.
void tivoro(benchmark::State &state, FftPlan::Kernel kernel)
{
    const int size = static_cast<int>(state.range(0));
    const auto operation = static_cast<Operation>(state.range(1));
    FftPlan plan(size, kernel);
    AlignedBuffer<float> time(size), output(size);
    AlignedBuffer<std::complex<float>> spectrum(size / 2 + 1);
    time.assign(signal(size));
    spectrum.assign(spectrumOf(signal(size)));
    for (auto _ : state) {
        if (operation != Inverse)
            plan.forward(time.data(), spectrum.data());
        if (operation != Forward)
            plan.inverse(spectrum.data(), output.data());
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(plan.kernelName());
}

void kiss(benchmark::State &state)
{
    const int size = static_cast<int>(state.range(0));
    const auto operation = static_cast<Operation>(state.range(1));
    kiss_fftr_cfg forwardPlan = kiss_fftr_alloc(size, 0, nullptr, nullptr);
    kiss_fftr_cfg inversePlan = kiss_fftr_alloc(size, 1, nullptr, nullptr);
    AlignedBuffer<float> time(size), output(size);
    AlignedBuffer<std::complex<float>> spectrum(size / 2 + 1);
    time.assign(signal(size));
    spectrum.assign(spectrumOf(signal(size)));
    auto *bins = reinterpret_cast<kiss_fft_cpx *>(spectrum.data());
    for (auto _ : state) {
        if (operation != Inverse)
            kiss_fftr(forwardPlan, time.data(), bins);
        if (operation != Forward)
            kiss_fftri(inversePlan, bins, output.data());
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    kiss_fftr_free(forwardPlan);
    kiss_fftr_free(inversePlan);
}

#ifdef TIVORO_BENCH_FFTW
void fftw(benchmark::State &state)
{
    const int size = static_cast<int>(state.range(0));
    const auto operation = static_cast<Operation>(state.range(1));
    AlignedBuffer<float> timeBuffer(size), outputBuffer(size);
    AlignedBuffer<std::complex<float>> spectrumBuffer(size / 2 + 1);
    float *time = timeBuffer.data();
    float *output = outputBuffer.data();
    auto *bins = reinterpret_cast<fftwf_complex *>(spectrumBuffer.data());
    // FFTW_MEASURE overwrites the arrays while it plans. Its inverse
    // destroys its input unless told to keep it: alone it keeps it, as the
    // others do, so that every call inverts the same spectrum; in the round
    // trip the forward transform writes the spectrum anew each time.
    fftwf_plan forwardPlan = fftwf_plan_dft_r2c_1d(size, time, bins, FFTW_MEASURE);
    fftwf_plan inversePlan = fftwf_plan_dft_c2r_1d(size, bins, output,
                                                   operation == Inverse ? FFTW_MEASURE | FFTW_PRESERVE_INPUT : FFTW_MEASURE);
    const auto x = signal(size);
    const auto spectrum = spectrumOf(x);
    std::copy(x.begin(), x.end(), time);
    std::memcpy(bins, spectrum.data(), spectrum.size() * sizeof spectrum[0]);
    for (auto _ : state) {
        if (operation != Inverse)
            fftwf_execute(forwardPlan);
        if (operation != Forward)
            fftwf_execute(inversePlan);
        benchmark::DoNotOptimize(bins);
        benchmark::DoNotOptimize(output);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(forwardPlan);
    fftwf_destroy_plan(inversePlan);
}
#endif

const std::vector<std::string> libraries = {
    "tivoro",
    "tivoro_scalar",
    "kissfft",
#ifdef TIVORO_BENCH_FFTW
    "fftw_measure",
#endif
};

// Registered size by size, library after library, so that the libraries
// of one size are measured close together in time.
void registerAll()
{
    for (int op : {Forward, Inverse, RoundTrip}) {
        for (int n = 256; n <= 4096; n *= 2) {
            std::vector<benchmark::internal::Benchmark *> row = {
                benchmark::RegisterBenchmark("tivoro", tivoro, FftPlan::Kernel::Best),
                benchmark::RegisterBenchmark("tivoro_scalar", tivoro, FftPlan::Kernel::Scalar),
                benchmark::RegisterBenchmark("kissfft", kiss),
#ifdef TIVORO_BENCH_FFTW
                benchmark::RegisterBenchmark("fftw_measure", fftw),
#endif
            };
            for (auto *b : row)
                b->ArgNames({"n", "op"})->Args({n, op});
        }
    }
}

// Collects each run's CPU time per iteration, the median where there are
// repetitions, for the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    TableReporter()
        : ConsoleReporter(OO_Tabular)
    {
    }

    std::map<std::string, double> nanoseconds; // "library/n:N/op:O"

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1)
                continue;
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            nanoseconds[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedCPUTime();
        }
    }
};

void printTable(const TableReporter &reporter)
{
    for (int op : {Forward, Inverse, RoundTrip}) {
        std::printf("\n%s, ns per transform\n\n| n |", operationNames[op]);
        for (const auto &library : libraries)
            std::printf(" %s |", library.c_str());
#ifdef TIVORO_BENCH_FFTW
        std::printf(" tivoro / fftw |");
#endif
        std::printf(" tivoro / kissfft |\n|---|");
        for (std::size_t i = 0; i <= libraries.size(); ++i)
            std::printf("---|");
#ifdef TIVORO_BENCH_FFTW
        std::printf("---|");
#endif
        std::printf("\n");
        for (int n = 256; n <= 4096; n *= 2) {
            const std::string args = "n:" + std::to_string(n) + "/op:" + std::to_string(op);
            const auto time = [&](const std::string &library) {
                const auto found = reporter.nanoseconds.find(library + "/" + args);
                return found == reporter.nanoseconds.end() ? 0.0 : found->second;
            };
            std::printf("| %d |", n);
            for (const auto &library : libraries)
                std::printf(" %.0f |", time(library));
#ifdef TIVORO_BENCH_FFTW
            std::printf(" %.2f |", time("tivoro") / time("fftw_measure"));
#endif
            std::printf(" %.2f |\n", time("tivoro") / time("kissfft"));
        }
    }
    std::printf("\nkernel: %s\n", FftPlan(2048).kernelName());
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=12";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    std::string minimumTime = "--benchmark_min_time=0.1";
    const auto given = [&](const char *flag) {
        return std::any_of(arguments.begin(), arguments.end(),
                           [flag](const char *a) { return std::strncmp(a, flag, std::strlen(flag)) == 0; });
    };
    if (!given("--benchmark_repetitions"))
        arguments.push_back(repetitions.data());
    if (!given("--benchmark_enable_random_interleaving"))
        arguments.push_back(interleaving.data());
    if (!given("--benchmark_min_time"))
        arguments.push_back(minimumTime.data());
    int count = static_cast<int>(arguments.size());
    registerAll();
    benchmark::Initialize(&count, arguments.data());
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    benchmark::Shutdown();
}
