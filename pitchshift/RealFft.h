#pragma once

#include "FftPlan.h"

#include <complex>

namespace tivoro::pitchshift {

// Real transforms of one fixed power-of-two size in single precision, with
// buffers of their own, on Tivoro's FFT (FftPlan). Executing a transform
// allocates nothing and touches no shared state, so handles on different
// threads run independently.
class RealFft {
public:
    explicit RealFft(int size);
    ~RealFft();
    RealFft(const RealFft &) = delete;
    RealFft &operator=(const RealFft &) = delete;

    int size() const { return plan.size(); }

    // forward(): time() (size() samples) to spectrum() (size() / 2 + 1
    // bins), unnormalised. inverse(): spectrum() to time(), scaled by size();
    // it may overwrite spectrum().
    float *time() { return timeBuffer; }
    std::complex<float> *spectrum() { return spectrumBuffer; }
    void forward();
    void inverse();
    // The same with the bins elsewhere: written there by forwardInto, read
    // from there (and left as they were) by inverseFrom, which spares a
    // copy where the bins are kept.
    void forwardInto(std::complex<float> *bins);
    void inverseFrom(const std::complex<float> *bins);

    // Which library the transforms run on, for the build's message.
    static const char *library();

private:
    FftPlan plan;
    float *timeBuffer;
    std::complex<float> *spectrumBuffer;
};

} // namespace tivoro::pitchshift
