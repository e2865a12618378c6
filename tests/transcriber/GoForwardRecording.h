#pragma once

// pocketsphinx-testdata's "go forward ten meters" (16 kHz, 16-bit little
// endian, no header) as the recogniser takes it: samples in [-1, 1).
// Empty when the package is not installed.

#include <cstdint>
#include <fstream>
#include <vector>

inline std::vector<float> goForwardRecording()
{
    std::ifstream in("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
    std::vector<float> samples;
    for (char bytes[2]; in.read(bytes, 2);)
        samples.push_back(float(std::int16_t(std::uint16_t(std::uint8_t(bytes[0])) | std::uint16_t(std::uint8_t(bytes[1]) << 8)))
                          / 32768.0f);
    return samples;
}
