#include "PitchShiftSettings.h"

namespace tivoro::pitchshift {

PitchShiftSettings PitchShiftSettings::compute(int channels, bool keepFormants, double sampleRate, double semitones)
{
    // The preset takes the rate as a float and multiplies in double; the
    // conversion to int then cuts the fraction (661.5 becomes 661).
    const double rate = static_cast<float>(sampleRate);

    PitchShiftSettings settings;
    settings.channels = channels;
    settings.blockSamples = static_cast<int>(rate * 0.12);
    settings.intervalSamples = static_cast<int>(rate * 0.03);
    settings.semitones = static_cast<float>(semitones);
    settings.tonalityLimit = static_cast<float>(8000.0 / sampleRate);
    settings.keepFormants = keepFormants;
    settings.formantBase = keepFormants ? static_cast<float>(200.0 / sampleRate) : 0.0f;
    return settings;
}

} // namespace tivoro::pitchshift
