/*
 * Forwards the engine interface to Signalsmith Stretch, with process() limiting the input samples
 * on the way. configure() sizes the staging buffers that process() works through, so it has to run
 * first. Each chunk is sanitised into staging, and the engine then writes its result straight into
 * the caller's outputs.
 */
#include "SignalsmithStretchEngine.h"

#include "SampleSafety.h"

#include <algorithm>

namespace tivoro::pitchshift {

void SignalsmithStretchEngine::configure(int channels, int blockSamples, int intervalSamples, bool splitComputation)
{
    stretch.configure(channels, blockSamples, intervalSamples, splitComputation);
    // A negative count gives no buffers, which sends process() down its direct path.
    staging.assign(size_t(std::max(channels, 0)), std::vector<float>(stagingFrames));
    stagedInputs.resize(staging.size());
    chunkOutputs.resize(staging.size());
    // These pointers hold until the next configure(), since process() refills the buffers without
    // resizing them.
    for (size_t c = 0; c < staging.size(); ++c)
        stagedInputs[c] = staging[c].data();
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
    // A NaN or an infinity fed to the engine would stay in its state for good.
    // Pitch shifting takes as many frames as it gives, so the block goes in
    // by staged chunks.
    if (inputSamples != outputSamples || staging.empty()) {
        // Chunks give as many frames as they take, so unequal counts go to the engine whole.
        stretch.process(inputs, inputSamples, outputs, outputSamples);
        return;
    }
    for (int done = 0; done < inputSamples;) {
        // 600 frames go through as 256, 256 and 88.
        const int take = std::min(stagingFrames, inputSamples - done);
        for (size_t c = 0; c < staging.size(); ++c) {
            sanitise(inputs[c] + done, staging[c].data(), take);
            chunkOutputs[c] = outputs[c] + done;
        }
        stretch.process(stagedInputs.data(), take, chunkOutputs.data(), take);
        done += take;
    }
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
