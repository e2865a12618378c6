#pragma once

#include <cmath>

namespace tivoro::pitchshift {

// What an engine is fed in place of an input sample. A NaN or an infinity
// would stay in an engine's state for good, and samples near the float
// limit overflow its spectra (their squares do): such samples go in as
// silence, and the rest is limited to +-2^24, 144 dB above full scale, where
// the squares summed over a spectrum still fit a float many times over.
inline float safeSample(float sample)
{
    constexpr float limit = 16777216.0f;
    if (!std::isfinite(sample))
        return 0.0f;
    return sample > limit ? limit : (sample < -limit ? -limit : sample);
}

} // namespace tivoro::pitchshift
