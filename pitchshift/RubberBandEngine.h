#pragma once

#include "FrameQueue.h"
#include "PitchEngine.h"
#include "RubberBandTuning.h"

#include <memory>
#include <vector>

namespace tivoro::pitchshift {

// Rubber Band 3 in real-time mode at time ratio 1, behind the engine
// interface. Rubber Band returns output in bursts of its own size, so the
// adapter feeds it in fixed chunks and keeps an output queue primed with
// enough lead that every process() call returns exactly its frame count,
// from the first call on, with a constant lag.
//
// Block, interval, tonality limit and formant base have no counterpart in
// Rubber Band and are ignored; the channel count, the pitch factor and the
// formant flag are used.
class RubberBandEngine final : public PitchEngine {
public:
    RubberBandEngine(double sampleRate, RubberBandVariant variant);
    ~RubberBandEngine() override;

    void configure(int channels, int blockSamples, int intervalSamples, bool splitComputation) override;
    void setTransposeSemitones(float semitones, float tonalityLimit) override;
    void setFormantFactor(float factor, bool compensatePitch) override;
    void setFormantBase(float baseFrequency) override;
    void process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples) override;
    int inputLatency() const override;
    int outputLatency() const override;

private:
    void startStream();
    void feedChunk(const float *const *chunk, int frames);
    void collectOutput();

    const double sampleRate;
    const RubberBandVariant variant;
    const int chunkFrames;

    int channels = 0;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    bool streaming = false;
    int framesToDiscard = 0;

    std::vector<std::vector<float>> staging;
    std::vector<const float *> stagingPointers;
    int stagedFrames = 0;
    std::vector<std::vector<float>> scratch;
    std::vector<float *> scratchPointers;
    FrameQueue output;
};

} // namespace tivoro::pitchshift
