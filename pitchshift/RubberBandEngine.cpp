#include "RubberBandEngine.h"

#include "PitchShiftSettings.h"
#include "RubberBandTuning.h"
#include "SampleSafety.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace tivoro::pitchshift {

namespace {

using Stretcher = RubberBand::RubberBandStretcher;

// Whatever Rubber Band has to report would go to stderr, that is into the
// server's log; the library has nobody to tell, so its messages go nowhere.
struct SilentLogger final : Stretcher::Logger {
    void log(const char *) override {}
    void log(const char *, double) override {}
    void log(const char *, double, double) override {}
};

// R3 is fed in chunks of 256 frames, R2 (whose output bursts depend on the
// content) in chunks of 128.
int chunkFor(RubberBandVariant variant)
{
    return variant == RubberBandVariant::Finer ? 256 : 128;
}

constexpr int warmUpFrames = 4096;

// R3's extra buffering drifts 24 to 63 frames above its reported delays. R2's
// depends on the content and grows fast with the size of the shift: an
// octave down took more than 512 frames, two octaves up more than 4,096 (and
// 16,384 were enough), so its margin grows with the square of the factor.
int marginFor(RubberBandVariant variant, double pitchScale)
{
    if (variant == RubberBandVariant::Finer)
        return 128;
    const double size = std::max(pitchScale, 1 / pitchScale);
    return static_cast<int>(1024 * size * size);
}

} // namespace

RubberBandEngine::RubberBandEngine(double sampleRate, RubberBandVariant variant)
    : sampleRate(sampleRate)
    , variant(variant)
    , chunkFrames(chunkFor(variant))
{
}

RubberBandEngine::~RubberBandEngine() = default;

void RubberBandEngine::configure(int channelCount, int, int, bool)
{
    channels = channelCount;
    stretcher = std::make_unique<Stretcher>(static_cast<std::size_t>(sampleRate), static_cast<std::size_t>(channels),
                                            std::make_shared<SilentLogger>(), rubberBandOptions(variant), 1.0, 1.0);
    stretcher->setMaxProcessSize(chunkFrames);

    staging.assign(channels, std::vector<float>(chunkFrames, 0.0f));
    scratch.assign(channels, std::vector<float>(chunkFrames, 0.0f));
    stagingPointers.clear();
    scratchPointers.clear();
    for (int c = 0; c < channels; ++c) {
        stagingPointers.push_back(staging[c].data());
        scratchPointers.push_back(scratch[c].data());
    }
    stagedFrames = 0;
    streaming = false;
}

void RubberBandEngine::setTransposeSemitones(float semitones, float)
{
    stretcher->setPitchScale(frequencyFactor(semitones));
}

void RubberBandEngine::setFormantFactor(float, bool compensatePitch)
{
    // Formant factor 1 with compensation is what keeping the formants means.
    stretcher->setFormantOption(compensatePitch ? Stretcher::OptionFormantPreserved : Stretcher::OptionFormantShifted);
}

void RubberBandEngine::setFormantBase(float)
{
}

// The lag is the output queue's lead: a chunk being staged, then Rubber
// Band's start pad and start delay, then the margin.
int RubberBandEngine::inputLatency() const
{
    return (chunkFrames - 1) + static_cast<int>(stretcher->getPreferredStartPad());
}

int RubberBandEngine::outputLatency() const
{
    return static_cast<int>(stretcher->getStartDelay()) + marginFor(variant, stretcher->getPitchScale());
}

void RubberBandEngine::startStream()
{
    const int lead = inputLatency() + outputLatency();
    // Room for the lead, a chunk in flight and the largest burst Rubber
    // Band hands over at once.
    output.reset(channels, lead + 4 * chunkFrames + 8192);
    output.pushSilence(lead);

    // Silence in front of the signal so that its start is not lost, and as
    // many output frames dropped as Rubber Band delays it: after that the
    // queue's lead alone is the lag. The warm-up is more silence, dropped
    // again at the output: it runs every stage of Rubber Band once, which
    // allocates its resampler's buffers now instead of in a later call.
    // (The staging chunk is still all zeros here.)
    framesToDiscard = static_cast<int>(stretcher->getStartDelay()) + warmUpFrames;
    for (int pad = static_cast<int>(stretcher->getPreferredStartPad()) + warmUpFrames; pad > 0; pad -= chunkFrames)
        feedChunk(stagingPointers.data(), std::min(pad, chunkFrames));
    streaming = true;
}

void RubberBandEngine::feedChunk(const float *const *chunk, int frames)
{
    stretcher->process(chunk, static_cast<std::size_t>(frames), false);
    collectOutput();
}

void RubberBandEngine::collectOutput()
{
    for (int available = stretcher->available(); available > 0; available = stretcher->available()) {
        if (framesToDiscard > 0) {
            const int frames = std::min({available, framesToDiscard, chunkFrames});
            stretcher->retrieve(scratchPointers.data(), static_cast<std::size_t>(frames));
            framesToDiscard -= frames;
            continue;
        }
        const int frames = std::min(available, output.writableRun());
        if (frames == 0)
            break; // full: the rest waits inside Rubber Band
        output.commitWrite(static_cast<int>(stretcher->retrieve(output.writePointers(), static_cast<std::size_t>(frames))));
    }
}

void RubberBandEngine::process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples)
{
    if (!streaming)
        startStream();

    // Time ratio 1: frame i of the output is frame i - lag of the input.
    const int frames = std::min(inputSamples, outputSamples);
    for (int done = 0; done < frames;) {
        const int take = std::min(chunkFrames - stagedFrames, frames - done);
        // A NaN or an infinity would stay in Rubber Band's state for good,
        // and its median filter writes a warning per frame to stderr (the
        // server's log) past any logger; samples near the float limit give
        // infinities inside it.
        for (int c = 0; c < channels; ++c) {
            const float *source = inputs[c] + done;
            float *target = staging[c].data() + stagedFrames;
            for (int i = 0; i < take; ++i)
                target[i] = safeSample(source[i]);
        }
        stagedFrames += take;
        if (stagedFrames == chunkFrames) {
            feedChunk(stagingPointers.data(), chunkFrames);
            stagedFrames = 0;
        }
        const int ready = std::min(take, output.size());
        output.pop(outputs, done, ready);
        // Never expected with the primed lead; silence keeps the contract of
        // a full block if it ever happens.
        for (int c = 0; c < channels; ++c)
            std::fill(outputs[c] + done + ready, outputs[c] + done + take, 0.0f);
        done += take;
    }
    for (int c = 0; c < channels; ++c)
        std::fill(outputs[c] + frames, outputs[c] + outputSamples, 0.0f);
}

} // namespace tivoro::pitchshift
