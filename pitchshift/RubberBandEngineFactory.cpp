/*
 * Builds the Rubber Band adapter in the variant fixed at compile time.
 */
#include "RubberBandEngine.h"

namespace tivoro::pitchshift {

std::unique_ptr<PitchEngine> createPitchEngine(double sampleRate)
{
    return std::make_unique<RubberBandEngine>(sampleRate, builtRubberBandVariant);
}

} // namespace tivoro::pitchshift
