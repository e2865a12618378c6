/*
 * Builds the Signalsmith Stretch engine, which is created without the rate.
 */
#include "SignalsmithStretchEngine.h"

namespace tivoro::pitchshift {

std::unique_ptr<PitchEngine> createPitchEngine(double)
{
    return std::make_unique<SignalsmithStretchEngine>();
}

} // namespace tivoro::pitchshift
