// Linked into the tests that run the vocoder's AVX2 build: on a processor
// without AVX2 and FMA they are skipped, never run into an illegal
// instruction.
#include "CpuDispatch.h"

#include <gtest/gtest.h>

namespace {

class Avx2OnlyEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        if (!tivoro::cpu::processorHasAvx2())
            GTEST_SKIP() << "this processor has no AVX2 and FMA: the vocoder's AVX2 build cannot run here";
    }
};

[[maybe_unused]] testing::Environment *const registered = testing::AddGlobalTestEnvironment(new Avx2OnlyEnvironment);

} // namespace
