/*
 * Passes the AVX2 question on to the processor check in tivoro::cpu.
 */
#include "whisper/kernels/CpuFeatures.h"

#include "CpuDispatch.h"

bool CpuFeatures::hasAvx2()
{
    return tivoro::cpu::processorHasAvx2();
}
