#pragma once

#include <cstddef>
#include <span>
#include <vector>

// Whisper's front end: 16 kHz audio as log-mel energies, 100 frames a
// second (25 ms Hann windows every 10 ms), on Slaney's mel scale up to
// 8 kHz, in log10, floored 8 below the loudest value of the whole track
// and scaled as the model was trained on.
class LogMelSpectrogram
{
public:
    static constexpr std::size_t windowSize = 400;
    static constexpr std::size_t hop = 160;

    explicit LogMelSpectrogram(std::size_t melCount);

    // The energies of `samples` followed by 30 s of silence, as the models
    // expect at the end of a track: melCount rows of frames() values.
    void compute(std::span<const float> samples);

    std::size_t mels() const { return melCount; }
    std::size_t frames() const { return frameCount; }
    // Row `mel`, frame `frame`.
    float at(std::size_t mel, std::size_t frame) const { return values[mel * frameCount + frame]; }

private:
    std::size_t melCount;
    std::vector<float> filters; // (windowSize / 2 + 1) x melCount
    std::vector<float> basis;   // windowSize x 2 (windowSize / 2 + 1): windowed cosines, then sines
    std::vector<float> values;
    std::size_t frameCount = 0;
};
