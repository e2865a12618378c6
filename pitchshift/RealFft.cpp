/*
 * Runs real FFTs through an FftPlan, on two zeroed buffers the object owns from construction to
 * destruction. forward() and inverse() work between those two; forwardInto() and inverseFrom() use
 * the caller's array for the bins instead.
 */
#include "RealFft.h"

#include <algorithm>
#include <new>

namespace tivoro::pitchshift {

namespace {

constexpr std::align_val_t alignment{64};

template <class T>
T *zeroed(int count)
{
    // Memory from the aligned operator new must be released with the same alignment, as the
    // destructor does.
    T *buffer = static_cast<T *>(::operator new(count * sizeof(T), alignment));
    std::fill_n(buffer, count, T{});
    return buffer;
}

} // namespace

RealFft::RealFft(int size)
    : plan(size)
    , timeBuffer(zeroed<float>(size))
    , spectrumBuffer(zeroed<std::complex<float>>(size / 2 + 1))
{
}

RealFft::~RealFft()
{
    ::operator delete(timeBuffer, alignment);
    ::operator delete(spectrumBuffer, alignment);
}

void RealFft::forward()
{
    plan.forward(timeBuffer, spectrumBuffer);
}

void RealFft::inverse()
{
    plan.inverse(spectrumBuffer, timeBuffer);
}

void RealFft::forwardInto(std::complex<float> *bins)
{
    plan.forward(timeBuffer, bins);
}

void RealFft::inverseFrom(const std::complex<float> *bins)
{
    plan.inverse(bins, timeBuffer);
}

const char *RealFft::library()
{
    return "Tivoro's own FFT";
}

} // namespace tivoro::pitchshift
