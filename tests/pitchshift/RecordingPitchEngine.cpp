/*
 * Stands in for a real pitch engine: the factory at the end hands out an object that logs how it
 * is driven and shifts no pitch. A logged call first passes a check that can throw, so a failed
 * call leaves no entry. The newest engine's pointer and the count of deleted ones live outside the
 * objects, within reach of a test that owns no engine.
 */
#include "RecordingPitchEngine.h"

#include <new>

namespace {
RecordingPitchEngine *latestEngine = nullptr;
int destroyed = 0;

void mayFail(const char *step)
{
    if (RecordingPitchEngine::failingStep == step)
        throw std::bad_alloc();
}
} // namespace

std::string RecordingPitchEngine::failingStep;

RecordingPitchEngine::RecordingPitchEngine()
{
    latestEngine = this;
}

RecordingPitchEngine::~RecordingPitchEngine()
{
    // Deleting an older engine must not hide a newer one: with A then B created, deleting A leaves
    // B as the latest.
    if (latestEngine == this)
        latestEngine = nullptr;
    ++destroyed;
}

RecordingPitchEngine *RecordingPitchEngine::latest()
{
    return latestEngine;
}

int RecordingPitchEngine::destroyedCount()
{
    return destroyed;
}

void RecordingPitchEngine::configure(int channels, int blockSamples, int intervalSamples, bool splitComputation)
{
    mayFail("configure");
    channelCount = channels;
    calls.push_back({"configure", {double(channels), double(blockSamples), double(intervalSamples), double(splitComputation)}});
}

void RecordingPitchEngine::setTransposeSemitones(float semitones, float tonalityLimit)
{
    mayFail("setTransposeSemitones");
    calls.push_back({"setTransposeSemitones", {semitones, tonalityLimit}});
}

void RecordingPitchEngine::setFormantFactor(float factor, bool compensatePitch)
{
    mayFail("setFormantFactor");
    calls.push_back({"setFormantFactor", {factor, double(compensatePitch)}});
}

void RecordingPitchEngine::setFormantBase(float baseFrequency)
{
    mayFail("setFormantBase");
    calls.push_back({"setFormantBase", {baseFrequency}});
}

void RecordingPitchEngine::process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples)
{
    mayFail("process");
    // Only the pointers are kept, so the samples can be read back only while the caller's buffers
    // live.
    processCalls.push_back({inputs, inputSamples, outputs, outputSamples});
    // Before configure() channelCount is 0 and nothing is written. The pattern restarts with each
    // block: three values over four samples give entries 0, 1, 2, 0.
    if (!outputPattern.empty())
        for (int c = 0; c < channelCount; ++c)
            for (int i = 0; i < outputSamples; ++i)
                outputs[c][i] = outputPattern[i % outputPattern.size()];
}

int RecordingPitchEngine::inputLatency() const
{
    return reportedInputLatency;
}

int RecordingPitchEngine::outputLatency() const
{
    return reportedOutputLatency;
}

std::unique_ptr<tivoro::pitchshift::PitchEngine> tivoro::pitchshift::createPitchEngine(double sampleRate)
{
    // Thrown before construction, so latest() and destroyedCount() stay as they were.
    mayFail("create");
    auto engine = std::make_unique<RecordingPitchEngine>();
    engine->sampleRate = sampleRate;
    return engine;
}
