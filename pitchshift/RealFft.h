#pragma once

#include <complex>

namespace tivoro::pitchshift {

// Real transforms of one fixed size in single precision, with buffers of
// their own, on KissFFT (BSD licence, the default) or FFTW3 (GPL; about
// twice as fast), as the build chooses. Executing a transform allocates
// nothing and touches no shared state, so handles on different threads run
// independently; with FFTW, creating and destroying plans goes through its
// planner, which is not thread-safe, so those steps are serialised inside.
class RealFft {
public:
    explicit RealFft(int size);
    ~RealFft();
    RealFft(const RealFft &) = delete;
    RealFft &operator=(const RealFft &) = delete;

    int size() const { return n; }

    // forward(): time() (size() samples) to spectrum() (size() / 2 + 1
    // bins), unnormalised. inverse(): spectrum() to time(), scaled by size();
    // it may overwrite spectrum().
    float *time() { return timeBuffer; }
    std::complex<float> *spectrum() { return spectrumBuffer; }
    void forward();
    void inverse();

    // Which library the transforms run on, for the build's message.
    static const char *library();

private:
    int n;
    float *timeBuffer;
    std::complex<float> *spectrumBuffer;
    void *forwardPlan;
    void *inversePlan;
};

} // namespace tivoro::pitchshift
