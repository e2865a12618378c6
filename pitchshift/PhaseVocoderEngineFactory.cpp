#include "PhaseVocoderEngine.h"

namespace tivoro::pitchshift {

std::unique_ptr<PitchEngine> createPitchEngine(double sampleRate)
{
    return std::make_unique<PhaseVocoderEngine>(sampleRate);
}

} // namespace tivoro::pitchshift
