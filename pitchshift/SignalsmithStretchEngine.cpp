#include "SignalsmithStretchEngine.h"

namespace tivoro::pitchshift {

void SignalsmithStretchEngine::configure(int channels, int blockSamples, int intervalSamples, bool splitComputation)
{
    stretch.configure(channels, blockSamples, intervalSamples, splitComputation);
}

void SignalsmithStretchEngine::setTransposeSemitones(float semitones, float tonalityLimit)
{
    stretch.setTransposeSemitones(semitones, tonalityLimit);
}

void SignalsmithStretchEngine::setFormantFactor(float factor, bool compensatePitch)
{
    stretch.setFormantFactor(factor, compensatePitch);
}

void SignalsmithStretchEngine::setFormantBase(float baseFrequency)
{
    stretch.setFormantBase(baseFrequency);
}

void SignalsmithStretchEngine::process(const float *const *inputs, int inputSamples, float *const *outputs,
                                       int outputSamples)
{
    stretch.process(inputs, inputSamples, outputs, outputSamples);
}

int SignalsmithStretchEngine::inputLatency() const
{
    return stretch.inputLatency();
}

int SignalsmithStretchEngine::outputLatency() const
{
    return stretch.outputLatency();
}

} // namespace tivoro::pitchshift
