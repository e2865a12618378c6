#pragma once

#include "PitchEngine.h"

#include <signalsmith-stretch.h>

#include <vector>

namespace tivoro::pitchshift {

// Signalsmith Stretch itself: every operation is the engine's own, except
// that what it is fed is made safe first (SampleSafety.h), a block of
// staged samples at a time, as the other engines do.
class SignalsmithStretchEngine final : public PitchEngine {
public:
    void configure(int channels, int blockSamples, int intervalSamples, bool splitComputation) override;
    void setTransposeSemitones(float semitones, float tonalityLimit) override;
    void setFormantFactor(float factor, bool compensatePitch) override;
    void setFormantBase(float baseFrequency) override;
    void process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples) override;
    int inputLatency() const override;
    int outputLatency() const override;

private:
    // Single precision, and the engine's default random source, seeded from
    // the system's random device.
    signalsmith::stretch::SignalsmithStretch<float, void> stretch;
    // Made by configure(), so that process() allocates nothing.
    static constexpr int stagingFrames = 256;
    std::vector<std::vector<float>> staging;
    std::vector<const float *> stagedInputs;
    std::vector<float *> chunkOutputs;
};

} // namespace tivoro::pitchshift
