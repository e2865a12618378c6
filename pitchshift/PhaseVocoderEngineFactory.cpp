/*
 * Hands engine creation to the phase vocoder backend, passing the rate on.
 */
#include "PhaseVocoderChoice.h"

namespace tivoro::pitchshift {

std::unique_ptr<PitchEngine> createPitchEngine(double sampleRate)
{
    return createPhaseVocoderEngine(sampleRate);
}

} // namespace tivoro::pitchshift
