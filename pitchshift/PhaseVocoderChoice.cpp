// Built once per build of the vocoder's classes (see
// VocoderInstructionSet.h): each gives the engine of its own build by the
// same name in its own namespace; the portable one also chooses between
// them.
#include "PhaseVocoderChoice.h"

#include "PhaseVocoderEngine.h"

#if !defined(TIVORO_VOCODER_AVX2)
#include "CpuDispatch.h"
#endif

namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA {

std::unique_ptr<PitchEngine> createEngineOfThisBuild(double sampleRate)
{
    return std::make_unique<PhaseVocoderEngine>(sampleRate);
}

} // namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA

#if !defined(TIVORO_VOCODER_AVX2)
namespace tivoro::pitchshift {

#if defined(TIVORO_VOCODER_HAS_AVX2)
namespace avx2 {
std::unique_ptr<PitchEngine> createEngineOfThisBuild(double sampleRate);
}
#endif

std::unique_ptr<PitchEngine> createPhaseVocoderEngine(double sampleRate)
{
#if defined(TIVORO_VOCODER_HAS_AVX2)
    if (cpu::chosen() == cpu::InstructionSet::Avx2)
        return avx2::createEngineOfThisBuild(sampleRate);
#endif
    return portable::createEngineOfThisBuild(sampleRate);
}

} // namespace tivoro::pitchshift
#endif
