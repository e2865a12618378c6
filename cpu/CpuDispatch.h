#pragma once

namespace tivoro::cpu {

// The instruction sets the project's kernels are built for: any x86-64 (or
// any processor at all), and x86-64 with AVX2, FMA and F16C (most since
// 2013).
enum class InstructionSet { Portable, Avx2 };

// Whether this processor has AVX2, FMA and F16C and its operating system
// saves the 256-bit registers; asked once.
bool processorHasAvx2();

// The set kernels chosen from now on run: the processor's best, no more
// than the limit.
InstructionSet chosen();

// For tests and comparisons on one machine: kernels chosen after this
// take no more than `limit` (InstructionSet::Avx2 lifts it). Kernels
// already chosen keep their choice.
void limitTo(InstructionSet limit);

} // namespace tivoro::cpu
