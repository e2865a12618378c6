// Built with -mavx2 -mfma -mf16c; reached only through CpuKernels::avx2().
#include "CpuKernels.h"

#include <cstddef>
#include <cstdint>
#include "VecAvx2.h"

namespace {
#include "KernelsOver.h"
} // namespace

const CpuKernels &CpuKernels::avx2()
{
    static const CpuKernels table = KernelsOver<VecAvx2>::table("avx2");
    return table;
}
