#include "PitchShifter.h"

namespace tivoro::pitchshift {

PitchShifter::PitchShifter(std::unique_ptr<PitchEngine> engine, const PitchShiftSettings &settings)
    : engine(std::move(engine))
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
    if (frames <= 0)
        return;
    engine->process(inputs, frames, outputs, frames);
}

int PitchShifter::latency() const
{
    return engine->inputLatency() + engine->outputLatency();
}

} // namespace tivoro::pitchshift
