#pragma once

#include <cmath>

namespace tivoro::pitchshift {

// The fixed configuration of one handle, computed from the four arguments of
// ss_new exactly the way Signalsmith Stretch's default preset and its
// semitone setter compute it, so that every backend sees the same values.
//
// Settings an engine cannot take safely never reach it: the shift is kept
// within +-36 semitones (Rubber Band 3.1 reads past a buffer further down,
// at -40 under valgrind; +-36 runs clean), NaN as 0, and the rate within 8 kHz
// to 384 kHz (a NaN, zero or negative rate as 8 kHz).
struct PitchShiftSettings {
    static constexpr double maxSemitones = 36;
    static constexpr double minSampleRate = 8000;
    static constexpr double maxSampleRate = 384000;
    // More channels than any recording has are refused, not clamped: a
    // handle with fewer channels than the caller passes would read past
    // its arrays. Each channel costs an engine up to about 4 MB (Rubber Band
    // at 384 kHz, measured), so this bounds a handle near 1 GB.
    static constexpr int maxChannels = 256;
    static double safeSemitones(double semitones);
    static double safeSampleRate(double sampleRate);

    double sampleRate = 0;    // what the engine is created with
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
