#pragma once

#include <cmath>
#include <limits>

namespace tivoro::pitchshift {

// What an engine is fed in place of an input sample. A NaN or an infinity
// would stay in an engine's state for good, and samples near the float
// limit overflow its spectra (their squares do): such samples go in as
// silence, and the rest is limited to +-2^24, 144 dB above full scale, where
// the squares summed over a spectrum still fit a float many times over.
// Written without branches (a NaN fails every comparison), so that a loop
// over a block runs four samples at a time.
inline float safeSample(float sample)
{
    constexpr float limit = 16777216.0f;
    const float finite = std::fabs(sample) <= std::numeric_limits<float>::max() ? sample : 0.0f;
    return finite > limit ? limit : (finite < -limit ? -limit : finite);
}

inline void sanitise(const float *in, float *out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = safeSample(in[i]);
}

} // namespace tivoro::pitchshift
