// Built with -mavx2 -mfma -mf16c; reached only through CpuKernels::avx2().
#include "whisper/kernels/CpuKernels.h"

#include <cstddef>
#include <cstdint>
#include "whisper/kernels/VecAvx2.h"

namespace {
#include "whisper/kernels/KernelsOver.h"
} // namespace

const CpuKernels &CpuKernels::avx2()
{
    static const CpuKernels table = KernelsOver<VecAvx2>::table("avx2");
    return table;
}
