/*
 * Turns a caller's raw channel count, formant flag, rate and shift into engine settings. compute()
 * bounds the rate and the shift first and derives the rest from the bounded values, so its
 * divisions never meet a zero or NaN rate. No state is kept between calls.
 */
#include "PitchShiftSettings.h"

namespace tivoro::pitchshift {

double PitchShiftSettings::safeSampleRate(double sampleRate)
{
    if (!(sampleRate >= minSampleRate)) // NaN too
        return minSampleRate;
    return sampleRate > maxSampleRate ? maxSampleRate : sampleRate;
}

double PitchShiftSettings::safeSemitones(double semitones)
{
    // A NaN fails both comparisons below and would come out unchanged.
    if (std::isnan(semitones))
        return 0;
    return semitones < -maxSemitones ? -maxSemitones : (semitones > maxSemitones ? maxSemitones : semitones);
}

PitchShiftSettings PitchShiftSettings::compute(int channels, bool keepFormants, double requestedRate, double requestedSemitones)
{
    const double sampleRate = safeSampleRate(requestedRate);
    const double semitones = safeSemitones(requestedSemitones);

    // The preset takes the rate as a float and multiplies in double; the
    // conversion to int then cuts the fraction (661.5 becomes 661).
    const double rate = static_cast<float>(sampleRate);

    PitchShiftSettings settings;
    settings.sampleRate = sampleRate;
    // Only negatives are changed; a count above maxChannels passes through.
    settings.channels = channels < 0 ? 0 : channels;
    // 48000 Hz gives a block of 5760 and an interval of 1440.
    settings.blockSamples = static_cast<int>(rate * 0.12);
    settings.intervalSamples = static_cast<int>(rate * 0.03);
    settings.semitones = static_cast<float>(semitones);
    settings.tonalityLimit = static_cast<float>(8000.0 / sampleRate);
    settings.keepFormants = keepFormants;
    settings.formantBase = keepFormants ? static_cast<float>(200.0 / sampleRate) : 0.0f;
    return settings;
}

} // namespace tivoro::pitchshift
