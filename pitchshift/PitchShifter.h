#pragma once

#include "PitchEngine.h"
#include "PitchShiftSettings.h"

#include <memory>

namespace tivoro::pitchshift {

// What a handle of the C interface points to: one engine, configured once
// at construction and streaming from then on.
class PitchShifter {
public:
    PitchShifter(std::unique_ptr<PitchEngine> engine, const PitchShiftSettings &settings);

    // Same frame count in and out: the duration never changes, only the
    // pitch. Every output sample is finite.
    void process(const float *const *inputs, float *const *outputs, int frames);

    // Samples by which the output lags the input; fixed by the configuration.
    int latency() const;

    // As many input and output blocks as each call takes.
    int channelCount() const { return channels; }

private:
    std::unique_ptr<PitchEngine> engine;
    int channels;
};

} // namespace tivoro::pitchshift
