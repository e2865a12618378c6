#pragma once

#include <cmath>
#include <numbers>

// The Hann window's transform, in bins: what a partial looks like in the
// phase vocoder's spectra.
namespace tivoro::pitchshift::hann {

// The magnitude of the transform x bins from its centre, relative to the
// centre.
double lobe(double x);

// The transform x bins from its centre, relative to the centre, with its
// sign.
double transform(double x);

// sin(pi x), exact in single precision however large x is: the sine of
// the fraction, with the whole part's sign.
double sinePi(double x);

// A lobe centred `bin` bins up (with sine = sin(pi bin)), at bin k, with
// the sign it has in a frame that starts at the window's start.
inline double lobeAt(int k, double bin, double sine)
{
    const double x = k - bin;
    if (std::abs(x) < 1e-4 || std::abs(std::abs(x) - 1) < 1e-4)
        return ((k & 1) ? -1.0 : 1.0) * transform(x);
    return -sine / (std::numbers::pi * x * (1 - x * x));
}

// Where between bins a lone partial lies whose bins have these magnitudes
// (exact for a Hann window), in bins from the middle one.
double offset(double left, double centre, double right);

} // namespace tivoro::pitchshift::hann
