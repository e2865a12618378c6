#include "FftPlan.h"

#include "CpuDispatch.h"

#include <cmath>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>

namespace tivoro::pitchshift {

namespace {

constexpr std::align_val_t alignment{64};

bool processorHasAvx2()
{
#ifdef TIVORO_FFT_HAS_AVX2
    return cpu::chosen() == cpu::InstructionSet::Avx2;
#else
    return false;
#endif
}

fft::Kernel kernelFor(FftPlan::Kernel choice, int size)
{
    // The four-step split needs at least W points per lane transform, so
    // a width fits a size of at least 2 W^2.
    const auto fits = [size](int width) { return size >= 2 * width * width; };
#ifdef TIVORO_FFT_HAS_AVX2
    if ((choice == FftPlan::Kernel::Best || choice == FftPlan::Kernel::Avx2) && processorHasAvx2() && fits(8))
        return fft::avx2Kernel();
#endif
    if (choice != FftPlan::Kernel::Scalar && fits(4))
        return fft::vectorKernel();
    return fft::scalarKernel();
}

// e^(-2 pi i k / n), from the angle reduced to the first octant so that
// equal values come out equal.
std::complex<double> turn(long k, long n)
{
    k %= n;
    if (k < 0)
        k += n;
    const double angle = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    // cos and sin of angles near multiples of pi / 2 are exact zeros there.
    if (4 * k == n)
        return {0, -1};
    if (2 * k == n)
        return {-1, 0};
    if (4 * k == 3 * n)
        return {0, 1};
    return {std::cos(angle), -std::sin(angle)};
}

} // namespace

bool FftPlan::available(Kernel kernel)
{
    return kernel != Kernel::Avx2 || processorHasAvx2();
}

FftPlan::FftPlan(int size, Kernel choice)
{
    if (size < 2 || (size & (size - 1)) != 0)
        throw std::invalid_argument("FFT size " + std::to_string(size) + " is not a power of two of at least 2");
    if (!available(choice))
        throw std::invalid_argument("this processor has no AVX2 with FMA");
    kernel = kernelFor(choice, size);

    const int M = size / 2;
    const int W = kernel.width;
    const int L = M / W;
    int stageFloats = 0;
    for (int n = L; n >= 16; n /= 4)
        stageFloats += 6 * (n / 4);
    const int laneFloats = W > 1 ? 2 * M : 0;
    const int realCount = M / 2 + W; // k < M / 2, and a vector's reach past it
    const int realFloats = 2 * realCount;
    // Each part starts on a 64-byte boundary; the four planes of the
    // buffers, of M points and a vector more, are 128 bytes further apart
    // each than their size.
    const auto rounded = [](int floats) { return (floats + 15) / 16 * 16; };
    const int planeFloats = rounded(M + W);
    const int planeStep = planeFloats + 32;
    const int workFloats = 4 * planeStep;
    const std::size_t total = rounded(workFloats) + rounded(stageFloats) + rounded(laneFloats) + rounded(realFloats);
    memory = static_cast<float *>(::operator new(total * sizeof(float), alignment));
    for (std::size_t i = 0; i < total; ++i)
        memory[i] = 0;
    float *work = memory;
    float *stage = work + rounded(workFloats);
    float *lane = stage + rounded(stageFloats);
    float *real = lane + rounded(laneFloats);
    for (int b = 0; b < 2; ++b) {
        tables.real[b] = work + (2 * b) * planeStep;
        tables.imag[b] = work + (2 * b + 1) * planeStep;
    }

    float *out = stage;
    for (int n = L; n >= 16; n /= 4) {
        for (int p = 0; p < n / 4; ++p) {
            for (int r = 1; r <= 3; ++r) {
                const auto w = turn(long(r) * p, n);
                *out++ = static_cast<float>(w.real());
                *out++ = static_cast<float>(w.imag());
            }
        }
    }
    if (W > 1) {
        for (int k1 = 0; k1 < L; ++k1) {
            for (int w = 0; w < W; ++w) {
                const auto t = turn(long(w) * k1, M);
                lane[2 * k1 * W + w] = static_cast<float>(t.real());
                lane[2 * k1 * W + W + w] = static_cast<float>(t.imag());
            }
        }
    }
    // cos and sin of 2 pi k / N, that is W_N^k = cos - i sin.
    for (int k = 0; k < realCount; ++k) {
        const auto t = turn(k, size);
        real[k] = static_cast<float>(t.real());
        real[realCount + k] = static_cast<float>(-t.imag());
    }

    tables.size = size;
    tables.half = M;
    tables.width = W;
    tables.columns = L;
    tables.stageTwiddles = stage;
    tables.laneTwiddles = W > 1 ? lane : nullptr;
    tables.realTwiddles = real;
    tables.sineOffset = realCount;
}

FftPlan::~FftPlan()
{
    ::operator delete(memory, alignment);
}

void FftPlan::forward(const float *time, std::complex<float> *spectrum)
{
    kernel.forward(tables, time, reinterpret_cast<float *>(spectrum));
}

void FftPlan::inverse(const std::complex<float> *spectrum, float *time)
{
    kernel.inverse(tables, reinterpret_cast<const float *>(spectrum), time);
}

} // namespace tivoro::pitchshift
