#include "whisper/kernels/CpuKernels.h"

#include "CpuDispatch.h"

#include <cstdlib>
#include <cstring>

const CpuKernels &CpuKernels::best()
{
    // TRASCRIVI_ISA=scalar runs the plain kernels on any processor, to
    // compare the two on one machine.
    static const CpuKernels &chosen = [] () -> const CpuKernels & {
        const char *asked = std::getenv("TRASCRIVI_ISA");
        if (asked && std::strcmp(asked, "scalar") == 0)
            tivoro::cpu::limitTo(tivoro::cpu::InstructionSet::Portable);
        return tivoro::cpu::chosen() == tivoro::cpu::InstructionSet::Avx2 ? avx2() : scalar();
    }();
    return chosen;
}

#ifndef TRASCRIVI_KERNELS_AVX2
// Elsewhere than on x86 there is no AVX2 table; CpuFeatures never finds it.
const CpuKernels &CpuKernels::avx2()
{
    return scalar();
}
#endif
