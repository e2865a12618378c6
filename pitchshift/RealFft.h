#pragma once

#include <complex>

// fftw3.h's plan type, without including FFTW everywhere.
struct fftwf_plan_s;

namespace tivoro::pitchshift {

// Transforms of one fixed size in single precision on FFTW3, with buffers of
// its own (so that the plans run with fftwf_execute, which may be called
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

    // The even transform of size() / 2 + 1 real values in place (FFTW's
    // REDFT00, a DCT-I): applied twice it gives the input times size().
    float *even() { return evenBuffer; }
    void evenTransform();

private:
    int n;
    float *timeBuffer;
    std::complex<float> *spectrumBuffer;
    float *evenBuffer;
    fftwf_plan_s *forwardPlan;
    fftwf_plan_s *inversePlan;
    fftwf_plan_s *evenPlan;
};

} // namespace tivoro::pitchshift
