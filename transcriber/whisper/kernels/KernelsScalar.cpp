#include "CpuKernels.h"

#include <cstddef>
#include <cstdint>
#include "VecScalar.h"

namespace {
#include "KernelsOver.h"
} // namespace

const CpuKernels &CpuKernels::scalar()
{
    static const CpuKernels table = KernelsOver<VecScalar>::table("scalar");
    return table;
}
