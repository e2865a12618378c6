#include "signalsmith.h"

#include "PitchEngine.h"
#include "PitchShiftSettings.h"
#include "PitchShifter.h"

#include <algorithm>
#include <cstddef>

using tivoro::pitchshift::PitchShifter;
using tivoro::pitchshift::PitchShiftSettings;

// No exception may cross the C boundary into the server's interpreter, and
// the host process must outlive a failure of ours: a handle that cannot be
// made is null, and a block the engine cannot run for want of memory comes
// out silent. Every function takes the null handle.

extern "C" void *ss_new(int channels, int keepFormants, double sampleRate, double semitones) noexcept
{
    if (channels > PitchShiftSettings::maxChannels)
        return nullptr;
    try {
        const auto settings = PitchShiftSettings::compute(channels, keepFormants != 0, sampleRate, semitones);
        return new PitchShifter(tivoro::pitchshift::createPitchEngine(settings.sampleRate), settings);
    } catch (...) {
        return nullptr;
    }
}

extern "C" void ss_delete(void *handle) noexcept
{
    delete static_cast<PitchShifter *>(handle);
}

extern "C" int ss_latency(void *handle) noexcept
{
    return handle ? static_cast<PitchShifter *>(handle)->latency() : 0;
}

extern "C" void ss_process(void *handle, const float *const *inputs, float *const *outputs, int frames) noexcept
{
    if (!handle)
        return;
    auto *shifter = static_cast<PitchShifter *>(handle);
    try {
        shifter->process(inputs, outputs, frames);
    } catch (...) {
        for (int c = 0; c < shifter->channelCount() && frames > 0; ++c)
            std::fill_n(outputs[c], static_cast<std::size_t>(frames), 0.0f);
    }
}
