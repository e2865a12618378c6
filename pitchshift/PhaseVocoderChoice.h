#pragma once

#include "PitchEngine.h"

#include <memory>

namespace tivoro::pitchshift {

// Tivoro's phase vocoder in the build for the instruction set that
// cpu::chosen() names now: the per-frame loops for AVX2 and FMA where the
// processor has them (and no limit says otherwise), else for any
// processor. The engine keeps its build for its whole life.
std::unique_ptr<PitchEngine> createPhaseVocoderEngine(double sampleRate);

} // namespace tivoro::pitchshift
