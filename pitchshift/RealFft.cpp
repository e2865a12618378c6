#include "RealFft.h"

#ifdef TIVORO_FFT_FFTW
#include <fftw3.h>

#include <mutex>
#else
#include <kiss_fftr.h>

#include <cstdlib>
#endif

namespace tivoro::pitchshift {

#ifdef TIVORO_FFT_FFTW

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
    fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan));
    fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan));
    fftwf_free(timeBuffer);
    fftwf_free(spectrumBuffer);
}

void RealFft::forward()
{
    fftwf_execute(static_cast<fftwf_plan>(forwardPlan));
}

void RealFft::inverse()
{
    fftwf_execute(static_cast<fftwf_plan>(inversePlan));
}

const char *RealFft::library()
{
    return "FFTW3";
}

#else

// KissFFT's complex type is a pair of floats, laid out as std::complex<float>.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));

RealFft::RealFft(int size)
    : n(size)
    , timeBuffer(static_cast<float *>(std::calloc(size, sizeof(float))))
    , spectrumBuffer(static_cast<std::complex<float> *>(std::calloc(size / 2 + 1, sizeof(std::complex<float>))))
    , forwardPlan(kiss_fftr_alloc(size, 0, nullptr, nullptr))
    , inversePlan(kiss_fftr_alloc(size, 1, nullptr, nullptr))
{
}

RealFft::~RealFft()
{
    kiss_fftr_free(forwardPlan);
    kiss_fftr_free(inversePlan);
    std::free(timeBuffer);
    std::free(spectrumBuffer);
}

void RealFft::forward()
{
    kiss_fftr(static_cast<kiss_fftr_cfg>(forwardPlan), timeBuffer, reinterpret_cast<kiss_fft_cpx *>(spectrumBuffer));
}

void RealFft::inverse()
{
    kiss_fftri(static_cast<kiss_fftr_cfg>(inversePlan), reinterpret_cast<const kiss_fft_cpx *>(spectrumBuffer), timeBuffer);
}

const char *RealFft::library()
{
    return "KissFFT";
}

#endif

} // namespace tivoro::pitchshift
