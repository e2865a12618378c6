#include "whisper/kernels/CpuFeatures.h"

bool CpuFeatures::hasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // GCC's and Clang's checks read CPUID and, for AVX, whether the
    // operating system enabled the YMM state (XGETBV).
    static const bool found = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                              && __builtin_cpu_supports("f16c");
    return found;
#else
    return false;
#endif
}
