#pragma once

#include "FftKernels.h"

#include <complex>

namespace tivoro::pitchshift {

// Real transforms of one power-of-two size in single precision: the twiddles
// and the scratch are made once, here, and a transform allocates nothing.
// The loops run in the widest vectors the processor has (AVX2 with FMA on
// x86-64 where present, else four-float vectors, else plain floats for
// sizes too small for vectors); the choice depends on the processor and the
// size alone, and a transform uses no threads, so the same input always
// gives the same bits on one machine. A plan's scratch is its own: one plan
// runs one transform at a time, separate plans run on any threads.
class FftPlan {
public:
    enum class Kernel {
        Best,   // the widest that this processor and this size allow
        Scalar, // plain floats
        Vector, // four-float vectors
        Avx2,   // eight-float vectors with FMA (x86-64 with AVX2 and FMA only)
    };

    // Throws std::invalid_argument for a size that is not a power of two of
    // at least 2, or a kernel this processor lacks; a kernel wider than the
    // size allows falls back to the widest one that fits.
    explicit FftPlan(int size, Kernel kernel = Kernel::Best);
    ~FftPlan();
    FftPlan(const FftPlan &) = delete;
    FftPlan &operator=(const FftPlan &) = delete;

    int size() const { return tables.size; }
    // The kernel the plan runs, for messages and benchmarks.
    const char *kernelName() const { return kernel.name; }
    static bool available(Kernel kernel);

    // size() samples to size() / 2 + 1 bins, unnormalised.
    void forward(const float *time, std::complex<float> *spectrum);
    // size() / 2 + 1 bins to size() samples, scaled by size(). The imaginary
    // parts of the first and last bins are taken as zero. The spectrum is
    // left as it was.
    void inverse(const std::complex<float> *spectrum, float *time);

private:
    fft::Kernel kernel;
    fft::Tables tables;
    float *memory = nullptr;
};

} // namespace tivoro::pitchshift
