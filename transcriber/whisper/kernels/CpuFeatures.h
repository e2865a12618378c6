#pragma once

// What the processor the program runs on can do, asked once at run time,
// so that one binary runs on any x86-64 and uses AVX2 where it is there.
class CpuFeatures
{
public:
    // AVX2 with FMA and F16C, and an operating system that saves the
    // 256-bit registers.
    static bool hasAvx2();
};
