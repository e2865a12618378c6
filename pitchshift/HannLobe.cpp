/*
 * Evaluates sin(pi x) / (pi x (1 - x^2)) and, in offset(), inverts it from the ratio of two
 * neighbouring bins.
 */
#include "HannLobe.h"

namespace tivoro::pitchshift::hann {

double lobe(double x)
{
    x = std::abs(x);
    if (x < 1e-9)
        return 1;
    // Sine and denominator both vanish here; the limit is a half.
    if (std::abs(x - 1) < 1e-9)
        return 0.5;
    return std::abs(std::sin(std::numbers::pi * x) / (std::numbers::pi * x * (1 - x * x)));
}

double transform(double x)
{
    if (std::abs(x) < 1e-6)
        return 1;
    if (std::abs(std::abs(x) - 1) < 1e-6)
        return 0.5;
    return std::sin(std::numbers::pi * x) / (std::numbers::pi * x * (1 - x * x));
}

double sinePi(double x)
{
    const double whole = std::floor(x);
    const float s = std::sin(static_cast<float>(std::numbers::pi * (x - whole)));
    // For 3.25, sin(pi / 4) is negated because 3 is odd, giving -0.707.
    return (static_cast<long long>(whole) & 1) ? -s : s;
}

double offset(double left, double centre, double right)
{
    if (centre <= 0)
        return 0;
    if (right > left) {
        const double a = right / centre;
        // Equal bins (a = 1) give 0.5, halfway; a = 0.5 gives 0.
        return (2 * a - 1) / (a + 1);
    }
    const double a = left / centre;
    return -(2 * a - 1) / (a + 1);
}

} // namespace tivoro::pitchshift::hann
