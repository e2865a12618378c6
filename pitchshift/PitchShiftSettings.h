#pragma once

#include <cmath>

namespace tivoro::pitchshift {

// The fixed configuration of one handle, computed from the four arguments of
// ss_new exactly the way Signalsmith Stretch's default preset and its
// semitone setter compute it, so that every backend sees the same values.
struct PitchShiftSettings {
    int channels = 0;
    int blockSamples = 0;     // integer part of 0.12 x rate
    int intervalSamples = 0;  // integer part of 0.03 x rate
    float semitones = 0;
    float tonalityLimit = 0;  // 8 kHz as a fraction of the rate
    bool keepFormants = false;
    float formantBase = 0;    // 200 Hz as a fraction of the rate, 0 when formants are not kept

    static PitchShiftSettings compute(int channels, bool keepFormants, double sampleRate, double semitones);
};

// 2^(semitones / 12) with the division in single precision, as the engine's
// semitone setter does it: 0 gives exactly 1, +-12 exactly 2 and 0.5.
// Inline so that the benchmark sets Rubber Band's pitch scale with it too.
inline double frequencyFactor(float semitones)
{
    return std::pow(2.0, static_cast<double>(semitones / 12.0f));
}

} // namespace tivoro::pitchshift
