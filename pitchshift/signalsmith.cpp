#include "signalsmith.h"

#include "PitchEngine.h"
#include "PitchShiftSettings.h"
#include "PitchShifter.h"

using tivoro::pitchshift::PitchShifter;
using tivoro::pitchshift::PitchShiftSettings;

// The interface has no error result and its callers use the handle as
// valid, so these functions are noexcept: should an allocation ever fail, the
// process ends at once instead of an exception crossing the C boundary or a
// null handle being used later.

extern "C" void *ss_new(int channels, int keepFormants, double sampleRate, double semitones) noexcept
{
    const auto settings = PitchShiftSettings::compute(channels, keepFormants != 0, sampleRate, semitones);
    return new PitchShifter(tivoro::pitchshift::createPitchEngine(settings.sampleRate), settings);
}

extern "C" void ss_delete(void *handle) noexcept
{
    delete static_cast<PitchShifter *>(handle);
}

extern "C" int ss_latency(void *handle) noexcept
{
    return static_cast<PitchShifter *>(handle)->latency();
}

extern "C" void ss_process(void *handle, const float *const *inputs, float *const *outputs, int frames) noexcept
{
    static_cast<PitchShifter *>(handle)->process(inputs, outputs, frames);
}
