#pragma once

#include <memory>

namespace tivoro::pitchshift {

// The operations the library needs from a pitch-shift engine, named after
// Signalsmith Stretch's own. Frequencies are fractions of the sample rate,
// buffers are planar (one pointer per channel).
class PitchEngine {
public:
    virtual ~PitchEngine() = default;

    virtual void configure(int channels, int blockSamples, int intervalSamples, bool splitComputation) = 0;
    virtual void setTransposeSemitones(float semitones, float tonalityLimit) = 0;
    virtual void setFormantFactor(float factor, bool compensatePitch) = 0;
    virtual void setFormantBase(float baseFrequency) = 0;
    virtual void process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples) = 0;
    virtual int inputLatency() const = 0;
    virtual int outputLatency() const = 0;
};

// Builds the engine this library was compiled with, unconfigured. Defined by
// the backend's source file (or by a test that records the calls).
std::unique_ptr<PitchEngine> createPitchEngine(double sampleRate);

} // namespace tivoro::pitchshift
