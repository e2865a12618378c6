#pragma once

// Vectors of floats and ints in the compiler's generic vector types
// (GCC and Clang): operators work lane by lane, comparisons give masks of
// -1 and 0, and __builtin_shufflevector moves lanes. Built for any x86-64
// they are SSE2 registers (eight lanes as two), in a unit or function built
// for AVX2 one register of eight; on arm64 NEON.
namespace tivoro::cpu {

using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Ints4 = int __attribute__((vector_size(16)));
using Ints8 = int __attribute__((vector_size(32)));

} // namespace tivoro::cpu
