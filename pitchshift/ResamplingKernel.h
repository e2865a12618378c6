#pragma once

#include <vector>

namespace tivoro::pitchshift {

// A Kaiser-windowed sinc interpolator, tabulated at `phases` fractional
// positions between two samples and interpolated linearly between them.
// It passes up to 0.42 of the rate and stops (about -80 dB) from 0.58, so a
// signal band-limited to 0.42 of its rate can be read at any position without
// images or aliases.
class ResamplingKernel {
public:
    static constexpr int halfWidth = 16;
    static constexpr int taps = 2 * halfWidth;
    static constexpr float band = 0.42f;

    ResamplingKernel();

    // The taps for reading at `fraction` (0 <= fraction < 1) past sample 0:
    // the value is sum over t of coefficients[t] * x[t - halfWidth + 1].
    // Run for every output sample: inline, so that it is built into the
    // caller's loops for each processor they are built for.
    void coefficients(double fraction, float *out) const
    {
        const double position = fraction * phases;
        int row = static_cast<int>(position);
        if (row >= phases)
            row = phases - 1;
        const float weight = static_cast<float>(position - row);
        const float *a = table.data() + row * taps;
        const float *b = a + taps;
        for (int t = 0; t < taps; ++t)
            out[t] = a[t] + weight * (b[t] - a[t]);
    }

private:
    static constexpr int phases = 512;
    std::vector<float> table; // (phases + 1) rows of taps
};

} // namespace tivoro::pitchshift
