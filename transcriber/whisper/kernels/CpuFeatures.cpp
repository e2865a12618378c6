#include "CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

bool CpuFeatures::hasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // GCC's and Clang's checks read CPUID and, for AVX, whether the
    // operating system enabled the YMM state (XGETBV). Clang 14 has no
    // name for F16C there: its bit is read from CPUID directly.
    static const bool found = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        const bool halves = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C);
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && halves;
    }();
    return found;
#else
    return false;
#endif
}
