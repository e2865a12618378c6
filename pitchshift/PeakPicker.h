#pragma once

#include "VocoderInstructionSet.h"

#include <vector>

namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA {

// The peaks of a frame's power spectrum (Hann-windowed frames of a fixed
// size): every local maximum above the float's rounding noise that no
// louder maximum's side lobes explain, however far below the frame's
// loudest bin it lies. A side lobe taken for a peak of its own would be
// turned by a frequency of its own and come out as a spur; a quiet partial
// away from loud ones stays a peak.
class PeakPicker {
public:
    explicit PeakPicker(int frameSize);

    // The peaks among bins 1 to last - 1 (power is read up to bin last),
    // in rising order. Allocates nothing once `peaks` has room for last + 3.
    void find(const float *power, int last, std::vector<int> &peaks);

private:
    const int frameSize;
    std::vector<float> sideLobeBound;
    std::vector<float> reversedSideLobeBound;
    std::vector<float> lobeTable;        // 10 times the power of the maxima that may explain a peak, by bin
    std::vector<unsigned char> keptPeak; // by maximum, whether it stays a peak
};

} // namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA
