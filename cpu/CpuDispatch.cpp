#include "CpuDispatch.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tivoro::cpu {

namespace {

std::atomic<InstructionSet> limit{InstructionSet::Avx2};

} // namespace

bool processorHasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // GCC's and Clang's checks read CPUID and, for AVX, whether the
    // operating system enabled the YMM state (XGETBV). The features are
    // read by a constructor that may not have run yet when this is asked
    // from another one; reading them again is harmless.
    // F16C is read from CPUID itself (leaf 1, ECX bit 29): not every
    // compiler's check knows its name.
    static const bool found = [] {
        __builtin_cpu_init();
        unsigned a = 0, b = 0, c = 0, d = 0;
        const bool f16c = __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 29)) != 0;
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && f16c;
    }();
    return found;
#else
    return false;
#endif
}

InstructionSet chosen()
{
    if (limit.load(std::memory_order_relaxed) == InstructionSet::Portable)
        return InstructionSet::Portable;
    return processorHasAvx2() ? InstructionSet::Avx2 : InstructionSet::Portable;
}

void limitTo(InstructionSet set)
{
    limit.store(set, std::memory_order_relaxed);
}

} // namespace tivoro::cpu
