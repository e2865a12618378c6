#pragma once

#include <complex>

// fftw3.h's plan type, without including FFTW everywhere.
struct fftwf_plan_s;

namespace tivoro::pitchshift {

// Real transforms of one fixed size in single precision on FFTW3 (plans
// whose execution allocates nothing; FFTW's even transforms would), with
// buffers of its own (so that the plans run with fftwf_execute, which may be called
// from any thread). Creating and destroying plans goes through FFTW's
// planner, which is not thread-safe: those steps are serialised inside.
class RealFft {
public:
    explicit RealFft(int size);
    ~RealFft();
    RealFft(const RealFft &) = delete;
    RealFft &operator=(const RealFft &) = delete;

    int size() const { return n; }

    // forward(): time() (size() samples) to spectrum() (size() / 2 + 1
    // bins), unnormalised. inverse(): spectrum() to time(), scaled by size();
    // it overwrites spectrum().
    float *time() { return timeBuffer; }
    std::complex<float> *spectrum() { return spectrumBuffer; }
    void forward();
    void inverse();

private:
    int n;
    float *timeBuffer;
    std::complex<float> *spectrumBuffer;
    fftwf_plan_s *forwardPlan;
    fftwf_plan_s *inversePlan;
};

} // namespace tivoro::pitchshift
