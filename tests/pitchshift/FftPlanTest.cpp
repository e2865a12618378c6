// The phase vocoder's real FFT against a direct DFT in double precision, on
// every kernel this processor can run.
#include "CpuDispatch.h"
#include "FftPlan.h"

#ifdef TIVORO_TEST_COUNTS_ALLOCATIONS
#include "AllocationCounter.h"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <ostream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using tivoro::pitchshift::FftPlan;

namespace {

struct Case {
    int size;
    FftPlan::Kernel kernel;
};

const char *kernelLabel(FftPlan::Kernel kernel)
{
    switch (kernel) {
    case FftPlan::Kernel::Best:
        return "best";
    case FftPlan::Kernel::Scalar:
        return "scalar";
    case FftPlan::Kernel::Vector:
        return "vector";
    case FftPlan::Kernel::Avx2:
        return "avx2";
    }
    return "?";
}

void PrintTo(const Case &c, std::ostream *out)
{
    *out << kernelLabel(c.kernel) << " kernel, " << c.size << " points";
}

std::vector<double> randomSignal(int size, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::vector<double> signal(size);
    for (double &x : signal)
        x = static_cast<float>(uniform(random)); // exactly representable in float
    return signal;
}

// e^(2 pi i m / n) for every m < n.
std::vector<std::complex<double>> unitCircle(int n)
{
    std::vector<std::complex<double>> circle(n);
    for (int m = 0; m < n; ++m)
        circle[m] = std::polar(1.0, 2 * std::numbers::pi * m / n);
    return circle;
}

std::vector<std::complex<double>> directForward(const std::vector<double> &x)
{
    const int n = static_cast<int>(x.size());
    const auto circle = unitCircle(n);
    std::vector<std::complex<double>> spectrum(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        for (int t = 0; t < n; ++t)
            sum += x[t] * std::conj(circle[long(k) * t % n]);
        spectrum[k] = sum;
    }
    return spectrum;
}

// The real signal whose spectrum holds these bins (bins above n / 2 the
// conjugates of those below, the imaginary parts of bins 0 and n / 2
// dropped), times n.
std::vector<double> directInverse(const std::vector<std::complex<double>> &bins, int n)
{
    const auto circle = unitCircle(n);
    std::vector<double> x(n);
    for (int t = 0; t < n; ++t) {
        double sum = bins[0].real() + (t % 2 ? -1 : 1) * bins[n / 2].real();
        for (int k = 1; k < n / 2; ++k)
            sum += 2 * (bins[k] * circle[long(k) * t % n]).real();
        x[t] = sum;
    }
    return x;
}

double rms(const std::vector<double> &x)
{
    double sum = 0;
    for (double v : x)
        sum += v * v;
    return std::sqrt(sum / x.size());
}

// Single precision carries about 6e-8 of relative error per operation; a
// transform of log2 n stages adds roughly that much per stage in quadrature.
double tolerance(int size)
{
    return 2e-7 * std::sqrt(std::log2(double(size)) + 1);
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (auto kernel : {FftPlan::Kernel::Scalar, FftPlan::Kernel::Vector, FftPlan::Kernel::Avx2})
        for (int size = 2; size <= 16384; size *= 2)
            cases.push_back({size, kernel});
    return cases;
}

} // namespace

class FftPlanAgainstDirectDft : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!FftPlan::available(GetParam().kernel))
            GTEST_SKIP() << "this processor has no " << kernelLabel(GetParam().kernel);
    }
};

TEST_P(FftPlanAgainstDirectDft, forwardMatchesTheDftAndInverseRestoresTheSignal)
{
    const auto [size, kernel] = GetParam();
    FftPlan plan(size, kernel);
    const auto signal = randomSignal(size, 17 + size);
    const auto expected = directForward(signal);

    // Buffers one float off the plan's alignment: callers pass any pointer.
    std::vector<float> timeStore(size + 1);
    std::vector<std::complex<float>> spectrumStore(size / 2 + 2);
    float *time = timeStore.data() + 1;
    auto *spectrum = reinterpret_cast<std::complex<float> *>(reinterpret_cast<float *>(spectrumStore.data()) + 1);
    for (int i = 0; i < size; ++i)
        time[i] = static_cast<float>(signal[i]);
    plan.forward(time, spectrum);

    // Errors relative to the spectrum's rms, sqrt(n) times the signal's.
    const double scale = std::sqrt(double(size)) * rms(signal);
    double worst = 0;
    for (int k = 0; k <= size / 2; ++k)
        worst = std::max(worst, std::abs(std::complex<double>(spectrum[k]) - expected[k]) / scale);
    EXPECT_LT(worst, tolerance(size)) << "forward";
    EXPECT_EQ(spectrum[0].imag(), 0.0f);
    EXPECT_EQ(spectrum[size / 2].imag(), 0.0f);
    for (int i = 0; i < size; ++i)
        ASSERT_EQ(time[i], static_cast<float>(signal[i])) << "forward changed its input at " << i;

    // The inverse of a spectrum that is not a real signal's: every bin
    // random, with imaginary parts in bins 0 and n / 2 to be ignored.
    std::mt19937 random(5 + size);
    std::uniform_real_distribution<float> uniform(-1, 1);
    std::vector<std::complex<double>> bins(size / 2 + 1);
    for (int k = 0; k <= size / 2; ++k) {
        spectrum[k] = {uniform(random), uniform(random)};
        bins[k] = std::complex<double>(spectrum[k]);
    }
    const auto kept = std::vector<std::complex<float>>(spectrum, spectrum + size / 2 + 1);
    plan.inverse(spectrum, time);
    const auto synthesised = directInverse(bins, size);
    const double inverseScale = rms(synthesised);
    worst = 0;
    for (int i = 0; i < size; ++i)
        worst = std::max(worst, std::abs(time[i] - synthesised[i]) / inverseScale);
    EXPECT_LT(worst, tolerance(size)) << "inverse";
    for (int k = 0; k <= size / 2; ++k)
        ASSERT_EQ(spectrum[k], kept[k]) << "inverse changed its input at bin " << k;

    // Round trip: forward then inverse gives n times the signal.
    for (int i = 0; i < size; ++i)
        time[i] = static_cast<float>(signal[i]);
    plan.forward(time, spectrum);
    plan.inverse(spectrum, time);
    worst = 0;
    for (int i = 0; i < size; ++i)
        worst = std::max(worst, std::abs(time[i] / size - signal[i]) / rms(signal));
    EXPECT_LT(worst, 2 * tolerance(size)) << "round trip";
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftPlanAgainstDirectDft, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(kernelLabel(info.param.kernel)) + "_" + std::to_string(info.param.size);
                         });

TEST(FftPlan, picksTheWidestKernelTheProcessorHas)
{
    // A plan that quietly ran the narrower loops would still be correct,
    // only slow.
    EXPECT_STREQ(FftPlan(2048).kernelName(),
                 FftPlan(2048, FftPlan::available(FftPlan::Kernel::Avx2) ? FftPlan::Kernel::Avx2 : FftPlan::Kernel::Vector).kernelName());
    EXPECT_STRNE(FftPlan(2048).kernelName(), FftPlan(2048, FftPlan::Kernel::Scalar).kernelName());
    // Sizes too small for a width fall back to a narrower one that works.
    EXPECT_STREQ(FftPlan(4, FftPlan::Kernel::Vector).kernelName(), FftPlan(4, FftPlan::Kernel::Scalar).kernelName());
}

TEST(FftPlan, theInstructionSetLimitReachesTheBestPlan)
{
    // Limited for a comparison on one machine, plans made from then on run
    // the portable loops; lifted, the widest again.
    if (!tivoro::cpu::processorHasAvx2())
        GTEST_SKIP() << "this processor has no AVX2";
    tivoro::cpu::limitTo(tivoro::cpu::InstructionSet::Portable);
    const FftPlan limited(2048);
    EXPECT_FALSE(FftPlan::available(FftPlan::Kernel::Avx2));
    tivoro::cpu::limitTo(tivoro::cpu::InstructionSet::Avx2);
    const FftPlan lifted(2048);
    EXPECT_STREQ(limited.kernelName(), FftPlan(2048, FftPlan::Kernel::Vector).kernelName());
    EXPECT_STREQ(lifted.kernelName(), FftPlan(2048, FftPlan::Kernel::Avx2).kernelName());
}

TEST(FftPlan, rejectsSizesThatAreNotPowersOfTwo)
{
    for (int size : {-8, 0, 1, 3, 6, 1000, 2049})
        EXPECT_THROW(FftPlan plan(size), std::invalid_argument) << size;
}

TEST(FftPlan, transformsAllocateNothing)
{
#ifndef TIVORO_TEST_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "the allocation counter cannot run under a sanitizer";
#else
    FftPlan plan(4096);
    std::vector<float> time(4096, 0.25f);
    std::vector<std::complex<float>> spectrum(2049);
    long allocations = 0;
    {
        AllocationCounter counter;
        plan.forward(time.data(), spectrum.data());
        plan.inverse(spectrum.data(), time.data());
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
#endif
}

TEST(FftPlan, sameBitsOnEveryThreadAndEveryCall)
{
    // Plans made and run on eight threads at once, each transforming the
    // same signals several times, give the bits of one plan on this thread.
    const int size = 2048;
    const auto signal = randomSignal(size, 3);
    std::vector<float> time(signal.begin(), signal.end());
    std::vector<std::complex<float>> expectedSpectrum(size / 2 + 1);
    std::vector<float> expectedTime(size);
    {
        FftPlan plan(size);
        plan.forward(time.data(), expectedSpectrum.data());
        plan.inverse(expectedSpectrum.data(), expectedTime.data());
    }

    const int threadCount = 8;
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            FftPlan plan(size);
            std::vector<std::complex<float>> spectrum(size / 2 + 1);
            std::vector<float> output(size);
            for (int round = 0; round < 50; ++round) {
                plan.forward(time.data(), spectrum.data());
                plan.inverse(spectrum.data(), output.data());
                if (std::memcmp(spectrum.data(), expectedSpectrum.data(), spectrum.size() * sizeof spectrum[0]) != 0
                    || std::memcmp(output.data(), expectedTime.data(), output.size() * sizeof output[0]) != 0)
                    ++mismatches[t];
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < threadCount; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
