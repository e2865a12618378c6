/*
 * Instantiates the kernels over VecScalar with internal linkage and hands out one table, built on
 * first call.
 */
#include "whisper/kernels/CpuKernels.h"

#include <cstddef>
#include <cstdint>
#include "whisper/kernels/VecScalar.h"

namespace {
#include "whisper/kernels/KernelsOver.h"
} // namespace

const CpuKernels &CpuKernels::scalar()
{
    static const CpuKernels table = KernelsOver<VecScalar>::table("scalar");
    return table;
}
