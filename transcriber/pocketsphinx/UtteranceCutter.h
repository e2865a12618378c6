#pragma once

#include <cstddef>
#include <vector>

// Finds the stretches of a recording worth decoding: 10 ms frames whose
// energy stands out of the noise floor, joined across short pauses, padded
// and kept short enough for the decoder.
class UtteranceCutter
{
public:
    struct Settings
    {
        double floorMarginDb = 10.0;   // above the noise floor
        double peakRangeDb = 35.0;     // and no further below the loudest frame than this
        std::size_t minGapFrames = 40; // pauses shorter than this stay inside an utterance
        std::size_t padFrames = 10;    // silence kept at either end
        std::size_t maxFrames = 3000;  // longest utterance, padding included
        std::size_t minSpeechFrames = 5; // shorter bursts are clicks, not speech
        double floorPercentile = 0.05;
    };

    struct Utterance
    {
        std::size_t startFrame;
        std::size_t endFrame; // one past the last
    };

    UtteranceCutter() = default;
    explicit UtteranceCutter(Settings settings);

    // `frameEnergyDb`: one figure per 10 ms frame, in order.
    std::vector<Utterance> cut(const std::vector<float> &frameEnergyDb) const;

private:
    Settings settings;
};
