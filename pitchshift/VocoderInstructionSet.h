#pragma once

// The vocoder's classes are built once for each instruction set they run
// on, from the same sources: once for any processor, and on x86-64 (with
// GCC) once more with the loops that run for every frame and every output
// sample built for AVX2 and FMA. Each build's classes live in a namespace
// of their own, so that the two never meet in the linker, and the engine
// is made from the one cpu::chosen() names when a stream starts
// (createPhaseVocoderEngine): cpu::limitTo reaches it as it reaches the
// FFT. A unit that includes the vocoder's headers without saying which
// build it is sees the portable one.
//
// Only the per-frame functions carry the target, not the unit's flags:
// what a unit built with -mavx2 leaves out of line of the standard
// library's templates would be shared with the portable build through the
// linker, and could then run on a processor without AVX2. Within such a
// function the inline vector helpers are inlined and built for AVX2 too.
#if defined(TIVORO_VOCODER_AVX2)
#define TIVORO_VOCODER_ISA avx2
#define TIVORO_PER_FRAME __attribute__((target("avx2,fma")))
#else
#define TIVORO_VOCODER_ISA portable
#define TIVORO_PER_FRAME
#endif
