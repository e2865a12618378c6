#include "OnsetDetector.h"

#include "VectorMaths.h"

#include <algorithm>
#include <cmath>

namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA {

using namespace vectors;

OnsetDetector::OnsetDetector(int frameSize)
    : blockSize(std::max(16, frameSize / 32))
{
    blockEnergy.assign(64, 0.0f);
    blockCentre.assign(64, 0.0f);
    onsets.assign(16, Onset{});
}

void OnsetDetector::start(long long from, bool timeByLeadingEdge)
{
    leadingEdge = timeByLeadingEdge;
    blocksDone = (from + blockSize - 1) / blockSize;
    blocksJudged = blocksDone;
    std::fill(blockEnergy.begin(), blockEnergy.end(), 0.0f);
    std::fill(onsets.begin(), onsets.end(), Onset{});
    onsetsFound = 0;
}

const OnsetDetector::Onset *OnsetDetector::strongestWithin(long long begin, long long end) const
{
    const Onset *strongest = nullptr;
    for (long long i = std::max<long long>(0, onsetsFound - static_cast<long long>(onsets.size())); i < onsetsFound; ++i) {
        const Onset &onset = onsets[i % onsets.size()];
        if (onset.at >= begin && onset.at < end && (!strongest || onset.strength > strongest->strength))
            strongest = &onset;
    }
    return strongest;
}

float OnsetDetector::changeAt(const float *const *inputs, int channels, long long inputBase, long long index) const
{
    // The squared first difference at a stream index, over all channels.
    float sum = 0;
    for (int c = 0; c < channels; ++c) {
        const float *x = inputs[c] + (index - inputBase);
        const float d = x[0] - (index > inputBase ? x[-1] : 0.0f);
        sum += d * d;
    }
    return sum;
}

TIVORO_PER_FRAME void OnsetDetector::advance(const float *const *inputs, int channels, long long inputBase, long long upTo)
{
    // The energy of the input's changes (its first difference, which weighs
    // high frequencies up as an ear hears attacks), block by block, over all
    // channels.
    const int ring = static_cast<int>(blockEnergy.size());
    for (; (blocksDone + 1) * blockSize <= upTo; ++blocksDone) {
        const long long from = blocksDone * blockSize;
        double energy = 0;
        double moment = 0;
        for (int c = 0; c < channels; ++c) {
            const float *x = inputs[c] + (from - inputBase);
            const float before = from > inputBase ? x[-1] : 0.0f;
            // The first four differences by hand, the rest four at a time.
            Lanes e = {};
            Lanes m = {};
            Lanes index = {0, 1, 2, 3};
            const Lanes four = {4, 4, 4, 4};
            Lanes d = load(x) - Lanes{before, x[0], x[1], x[2]};
            for (int i = 0;;) {
                const Lanes squared = d * d;
                e += squared;
                m += squared * index;
                i += 4;
                if (i >= blockSize)
                    break;
                index += four;
                d = load(x + i) - load(x + i - 1);
            }
            energy += (e[0] + e[2]) + (e[1] + e[3]);
            moment += (m[0] + m[2]) + (m[1] + m[3]);
        }
        blockEnergy[blocksDone % ring] = static_cast<float>(energy);
        blockCentre[blocksDone % ring] = energy > 0 ? static_cast<float>(moment / energy) : 0.0f;
    }
    // An onset: a block four times as strong as every one of the eight
    // before it, and at least a tenth as strong as the three after it (so
    // that a sound that swells is no onset), not lost in rounding noise. Its
    // time is the block's energy centre. Telling needs the three blocks
    // after it.
    const int history = 8;
    const int ahead = 3;
    for (; blocksJudged + ahead < blocksDone; ++blocksJudged) {
        const float e = blockEnergy[blocksJudged % ring];
        float before = 0;
        for (int b = 1; b <= history; ++b)
            before = std::max(before, blockEnergy[(blocksJudged - b + ring) % ring]);
        float after = 0;
        for (int b = 1; b <= ahead; ++b)
            after = std::max(after, blockEnergy[(blocksJudged + b) % ring]);
        if (e > 4 * before && 10 * e >= after && e > 1e-9f * blockSize) {
            Onset &onset = onsets[onsetsFound++ % onsets.size()];
            onset.at = blocksJudged * blockSize + static_cast<long long>(std::lround(blockCentre[blocksJudged % ring]));
            onset.strength = e;
            if (leadingEdge) {
                // Downward, what lies before the onset's time in its frame
                // lands early: the time is then its leading edge, the
                // first sample of the block whose change is a tenth of the
                // block's largest.
                const long long from = blocksJudged * blockSize;
                float largest = 0;
                for (int i = 0; i < blockSize; ++i)
                    largest = std::max(largest, changeAt(inputs, channels, inputBase, from + i));
                int edge = 0;
                while (edge < blockSize && changeAt(inputs, channels, inputBase, from + edge) < 0.1f * largest)
                    ++edge;
                onset.at = from + edge;
            }
        }
    }
}

} // namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA
