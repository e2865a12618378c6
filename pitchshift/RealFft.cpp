#include "RealFft.h"

#include <fftw3.h>

#include <mutex>

namespace tivoro::pitchshift {

namespace {
std::mutex &plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

RealFft::RealFft(int size)
    : n(size)
{
    std::lock_guard lock(plannerMutex());
    timeBuffer = fftwf_alloc_real(n);
    spectrumBuffer = reinterpret_cast<std::complex<float> *>(fftwf_alloc_complex(n / 2 + 1));
    auto *spectrum = reinterpret_cast<fftwf_complex *>(spectrumBuffer);
    // FFTW_ESTIMATE: the plan depends on nothing but the size, so every
    // handle computes exactly the same samples.
    forwardPlan = fftwf_plan_dft_r2c_1d(n, timeBuffer, spectrum, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d(n, spectrum, timeBuffer, FFTW_ESTIMATE);
}

RealFft::~RealFft()
{
    std::lock_guard lock(plannerMutex());
    fftwf_destroy_plan(forwardPlan);
    fftwf_destroy_plan(inversePlan);
    fftwf_free(timeBuffer);
    fftwf_free(spectrumBuffer);
}

void RealFft::forward()
{
    fftwf_execute(forwardPlan);
}

void RealFft::inverse()
{
    fftwf_execute(inversePlan);
}

} // namespace tivoro::pitchshift
