#pragma once

#include "PitchEngine.h"

#include <string>
#include <vector>

// An engine that only writes down how it is driven, so that a test can read
// the configuration the library computes.
class RecordingPitchEngine final : public tivoro::pitchshift::PitchEngine {
public:
    struct Call {
        std::string name;
        std::vector<double> arguments;
        bool operator==(const Call &) const = default;
    };

    struct Process {
        const float *const *inputs;
        int inputSamples;
        float *const *outputs;
        int outputSamples;
    };

    RecordingPitchEngine();
    ~RecordingPitchEngine() override;

    // The engine the library created most recently, or null once deleted.
    static RecordingPitchEngine *latest();
    static int destroyedCount();
    // The step that runs out of memory ("create" for the engine's
    // construction, otherwise a call's name); empty for none.
    static std::string failingStep;

    void configure(int channels, int blockSamples, int intervalSamples, bool splitComputation) override;
    void setTransposeSemitones(float semitones, float tonalityLimit) override;
    void setFormantFactor(float factor, bool compensatePitch) override;
    void setFormantBase(float baseFrequency) override;
    void process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples) override;
    int inputLatency() const override;
    int outputLatency() const override;

    // Values are kept exactly as received (float arguments widen to double
    // without loss), so tests compare them with ==.
    std::vector<Call> calls;
    std::vector<Process> processCalls;
    double sampleRate = 0;
    // Written over and over into every output block by process(), when set.
    std::vector<float> outputPattern;
    int channelCount = 0;
    int reportedInputLatency = 1234;
    int reportedOutputLatency = 567;
};
