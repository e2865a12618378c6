#pragma once

#include "VocoderInstructionSet.h"

#include <vector>

namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA {

// Onsets in a stream of one or more channels: a block (a 32nd of a frame)
// whose energy of change (the first difference, which weighs high
// frequencies up as an ear hears attacks), over all channels, is four times
// that of every one of the eight blocks before it and at least a tenth of
// the three after it (so that a sound that swells is none), above rounding
// noise. Its time is the block's energy centre, or with `timeByLeadingEdge`
// the first sample whose change is a tenth of the block's largest.
class OnsetDetector {
public:
    struct Onset {
        long long at = -1; // stream index
        float strength = 0;
    };

    explicit OnsetDetector(int frameSize);

    // Blocks are measured from the first whole one at or after `from`.
    void start(long long from, bool timeByLeadingEdge);
    // Measures and tells every block that ends before `upTo` (telling a
    // block needs the three after it): channel c's sample at stream index i
    // is inputs[c][i - inputBase], held from one block before the first
    // not yet measured.
    void advance(const float *const *inputs, int channels, long long inputBase, long long upTo);
    // The strongest onset told in [begin, end) among the latest ones.
    const Onset *strongestWithin(long long begin, long long end) const;

    int block() const { return blockSize; }

private:
    float changeAt(const float *const *inputs, int channels, long long inputBase, long long index) const;

    const int blockSize;
    bool leadingEdge = false;
    long long blocksDone = 0;       // blocks measured so far, from stream index 0
    long long blocksJudged = 0;     // blocks told onset or not
    std::vector<float> blockEnergy; // the last blocks', by block number modulo its size
    std::vector<float> blockCentre; // where in the block its energy is centred
    std::vector<Onset> onsets;      // the latest, by number modulo its size
    long long onsetsFound = 0;
};

} // namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA
