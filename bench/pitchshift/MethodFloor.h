#pragma once

#include "PitchEngine.h"
#include "RealFft.h"
#include "ResamplingKernel.h"

#include <memory>
#include <vector>

// What the phase vocoder's method costs at the least, as an engine: at
// the vocoder's frame size, hops and oversampling, each channel's frames
// windowed, transformed forward and back (the spectrum left as it is),
// overlap-added, and read back by the resampler. It sounds like nothing
// in particular; the benchmark sets the vocoder's speed against it.
class MethodFloor final : public tivoro::pitchshift::PitchEngine {
public:
    explicit MethodFloor(double sampleRate);

    void configure(int channels, int blockSamples, int intervalSamples, bool splitComputation) override;
    void setTransposeSemitones(float semitones, float tonalityLimit) override;
    void setFormantFactor(float, bool) override {}
    void setFormantBase(float) override {}
    void process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples) override;
    int inputLatency() const override { return 0; }
    int outputLatency() const override { return 0; }

private:
    void runFrame();

    const int frameSize;
    int channelCount = 0;
    double ratio = 1;
    int oversampling = 1;
    int analysisHop = 0;
    long long frames = 0;        // frames run
    long long inputBase = 0;     // stream index of input[c][0]
    long long available = 0;     // stream samples taken
    long long stretchedBase = 0; // stretched index of stretched[c][0]
    long long emitted = 0;
    std::vector<std::vector<float>> input;
    std::vector<std::vector<float>> stretched;
    std::vector<float> window;
    std::vector<float> synthesisWindow;
    std::vector<std::complex<float>> bins;
    tivoro::pitchshift::RealFft analysis;
    std::unique_ptr<tivoro::pitchshift::RealFft> synthesis;
    tivoro::pitchshift::ResamplingKernel kernel;
    std::vector<float> taps;
};
