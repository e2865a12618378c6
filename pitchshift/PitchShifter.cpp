#include "PitchShifter.h"

#include <cmath>
#include <limits>

namespace tivoro::pitchshift {

PitchShifter::PitchShifter(std::unique_ptr<PitchEngine> engine, const PitchShiftSettings &settings)
    : engine(std::move(engine))
    , channels(settings.channels)
{
    this->engine->configure(settings.channels, settings.blockSamples, settings.intervalSamples, false);
    this->engine->setTransposeSemitones(settings.semitones, settings.tonalityLimit);
    // Without the flag the engine's defaults stay: formant factor 1 with no
    // pitch compensation and no formant base.
    if (settings.keepFormants) {
        this->engine->setFormantFactor(1.0f, true);
        this->engine->setFormantBase(settings.formantBase);
    }
}

void PitchShifter::process(const float *const *inputs, float *const *outputs, int frames)
{
    // A handle without channels has nothing to read or write.
    if (frames <= 0 || channels <= 0)
        return;
    engine->process(inputs, frames, outputs, frames);
    // Whatever an engine does inside, the server never gets a NaN or an
    // infinity: one would stay in its mix and reach the listener as noise.
    // (A NaN fails the comparison too; no branch, so the loop runs four
    // samples at a time.)
    for (int c = 0; c < channels; ++c) {
        float *out = outputs[c];
        for (int i = 0; i < frames; ++i)
            out[i] = std::fabs(out[i]) <= std::numeric_limits<float>::max() ? out[i] : 0.0f;
    }
}

int PitchShifter::latency() const
{
    return engine->inputLatency() + engine->outputLatency();
}

} // namespace tivoro::pitchshift
