#include "ResamplingKernel.h"

#include <cmath>
#include <numbers>

namespace tivoro::pitchshift {

namespace {

// Zeroth-order modified Bessel function of the first kind, by its series.
double besselI0(double x)
{
    double sum = 1;
    double term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

} // namespace

ResamplingKernel::ResamplingKernel()
    : table((phases + 1) * taps)
{
    // Cut-off in the middle of the transition band (0.5 of the rate); beta
    // from Kaiser's formula for about 80 dB with 32 taps over 0.16 of the rate.
    const double beta = 7.9;
    const double norm = besselI0(beta);
    for (int p = 0; p <= phases; ++p) {
        const double fraction = double(p) / phases;
        for (int t = 0; t < taps; ++t) {
            const double x = (t - halfWidth + 1) - fraction; // distance from the read position
            const double u = x / halfWidth;
            double value = 0;
            if (std::abs(u) < 1) {
                const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                value = sinc * besselI0(beta * std::sqrt(1 - u * u)) / norm;
            }
            table[p * taps + t] = static_cast<float>(value);
        }
    }
}

} // namespace tivoro::pitchshift
