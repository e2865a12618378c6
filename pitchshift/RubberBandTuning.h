#pragma once

#include <rubberband/RubberBandStretcher.h>

namespace tivoro::pitchshift {

enum class RubberBandVariant {
    Finer,  // R3: the better sound
    Faster, // R2: about a third of the CPU
};

// The engine this build runs, chosen when the build is configured.
#ifdef TIVORO_RUBBERBAND_FASTER
inline constexpr RubberBandVariant builtRubberBandVariant = RubberBandVariant::Faster;
#else
inline constexpr RubberBandVariant builtRubberBandVariant = RubberBandVariant::Finer;
#endif

// The stretcher options the adapter runs Rubber Band with (formants shifted;
// the formant flag adds OptionFormantPreserved). In a header of its own so
// that the benchmark runs Rubber Band directly with the very same options
// and engine.
inline RubberBand::RubberBandStretcher::Options rubberBandOptions(RubberBandVariant variant)
{
    using Stretcher = RubberBand::RubberBandStretcher;
    // No threads of its own: the caller owns the threading of a handle.
    Stretcher::Options options = Stretcher::OptionProcessRealTime | Stretcher::OptionThreadingNever;
    if (variant == RubberBandVariant::Finer) {
        // High consistency keeps spurious tones near -75 dB instead of -50 dB,
        // and its start delay holds for upward shifts too: in 3.1 the default
        // mode's is hundreds of samples short there (2,300 at +12).
        options |= Stretcher::OptionEngineFiner | Stretcher::OptionPitchHighConsistency;
    } else {
        // R2's default transient handling splits a steady tone in two peaks.
        options |= Stretcher::OptionEngineFaster | Stretcher::OptionTransientsSmooth;
    }
    return options;
}

} // namespace tivoro::pitchshift
