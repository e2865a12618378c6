#include "PeakPicker.h"

#include "HannLobe.h"
#include "VectorMaths.h"

#include <algorithm>

namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA {

using namespace vectors;

namespace {

// Side lobes are searched this many bins from a peak; farther out they are
// more than 90 dB down.
constexpr int sideLobeReach = 24;

// The side lobes' bounds are counted 24 at a time.
constexpr int sideLobeCount = 24;
static_assert(sideLobeReach - 1 <= sideLobeCount);

// How many of sideLobeCount values are above a threshold.
inline int countAbove(const float *values, float threshold)
{
    using WideMask = cpu::Ints8;
    const Wide limit = {threshold, threshold, threshold, threshold, threshold, threshold, threshold, threshold};
    WideMask above = {};
    for (int i = 0; i < sideLobeCount; i += 8) {
        Wide v;
        std::memcpy(&v, values + i, sizeof v);
        above += v > limit; // -1 where above
    }
    // Across the lanes by halves.
    const auto half = __builtin_shufflevector(above, above, 0, 1, 2, 3) + __builtin_shufflevector(above, above, 4, 5, 6, 7);
    const auto quarter = __builtin_shufflevector(half, half, 0, 1) + __builtin_shufflevector(half, half, 2, 3);
    return -(quarter[0] + quarter[1]);
}

// The margin of the table that explainedWithin reads, beyond the reach on
// either side of the band.
constexpr int sideLobeTablePad = 32;

// Whether any of the table's values from 2 to `reach` bins on either side
// of `at`, times the bound at its distance, is above p. Forward, bound[m]
// is the bound at distance m + 2; backward, reversed[m] is the bound at
// distance 25 - m, as the table runs from 25 bins before at.
inline bool explainedWithin(const float *at, const float *bound, const float *reversed, float p, int reach)
{
    using WideMask = cpu::Ints8;
    const Wide level = {p, p, p, p, p, p, p, p};
    const WideMask limit = {reach, reach, reach, reach, reach, reach, reach, reach};
    WideMask any = {};
    for (int m = 0; m < sideLobeCount; m += 8) {
        const WideMask forward = WideMask{2, 3, 4, 5, 6, 7, 8, 9} + m;
        const WideMask backward = WideMask{25, 24, 23, 22, 21, 20, 19, 18} - m;
        Wide after, before, up, down;
        std::memcpy(&after, at + 2 + m, sizeof after);
        std::memcpy(&before, at - 25 + m, sizeof before);
        std::memcpy(&up, bound + m, sizeof up);
        std::memcpy(&down, reversed + m, sizeof down);
        any |= (level < after * up) & (forward <= limit);
        any |= (level < before * down) & (backward <= limit);
    }
    const auto half = __builtin_shufflevector(any, any, 0, 1, 2, 3) | __builtin_shufflevector(any, any, 4, 5, 6, 7);
    const auto quarter = __builtin_shufflevector(half, half, 0, 1) | __builtin_shufflevector(half, half, 2, 3);
    return (quarter[0] | quarter[1]) != 0;
}

} // namespace

PeakPicker::PeakPicker(int size)
    : frameSize(size)
{
    const int bins = frameSize / 2 + 1;
    // The largest power a peak's side lobes can have d bins from it,
    // relative to the peak, wherever between two bins the peak lies: from
    // 2 bins on (nearer, a local maximum is a partial of its own).
    // (Padded with zeros to 24 entries from 2 on, for countAbove.)
    sideLobeBound.assign(2 + sideLobeCount, 0.0f);
    for (int d = 2; d <= sideLobeReach; ++d) {
        double largest = 0;
        for (double x = std::max(2.0, d - 0.5); x <= d + 0.5; x += 1.0 / 64)
            largest = std::max(largest, hann::lobe(x));
        const double relative = largest / hann::lobe(0.5);
        sideLobeBound[d] = static_cast<float>(relative * relative);
    }
    reversedSideLobeBound.assign(sideLobeCount, 0.0f);
    for (int m = 0; m < sideLobeCount; ++m)
        reversedSideLobeBound[m] = sideLobeBound[25 - m];
    lobeTable.assign(bins + 2 * sideLobeTablePad, 0.0f);
    keptPeak.assign(bins, 0);
}

TIVORO_PER_FRAME void PeakPicker::find(const float *power, int last, std::vector<int> &peaks)
{
    // The local maxima that stand out of the float's rounding noise...
    peaks.clear();
    const float noise = 1e-14f * (0.25f * frameSize) * (0.25f * frameSize); // a sine 140 dB below full scale
    // Eight bins at a time: which of them are maxima, as eight bits.
    using WideMask = cpu::Ints8;
    const WideMask bit = {1, 2, 4, 8, 16, 32, 64, 128};
    const Wide floor = {noise, noise, noise, noise, noise, noise, noise, noise};
    Wide loudestLanes = {};
    peaks.resize(std::max(last + 3, 0));
    int found = 0;
    int k = 1;
    for (; k + 8 <= last; k += 8) {
        Wide p, below, above;
        std::memcpy(&p, power + k, sizeof p);
        std::memcpy(&below, power + k - 1, sizeof below);
        std::memcpy(&above, power + k + 1, sizeof above);
        loudestLanes = p > loudestLanes ? p : loudestLanes;
        const WideMask is = (p > floor) & (p > below) & (p >= above) & bit;
        const auto half = __builtin_shufflevector(is, is, 0, 1, 2, 3) | __builtin_shufflevector(is, is, 4, 5, 6, 7);
        const auto quarter = __builtin_shufflevector(half, half, 0, 1) | __builtin_shufflevector(half, half, 2, 3);
        unsigned bits = static_cast<unsigned>(quarter[0] | quarter[1]);
        while (bits) {
            peaks[found++] = k + __builtin_ctz(bits);
            bits &= bits - 1;
        }
    }
    float loudest = 0;
    for (int lane = 0; lane < 8; ++lane)
        loudest = std::max(loudest, loudestLanes[lane]);
    for (; k < last; ++k) {
        const float p = power[k];
        loudest = std::max(loudest, p);
        peaks[found] = k;
        found += (p > noise) & (p > power[k - 1]) & (p >= power[k + 1]);
    }
    peaks.resize(found);
    // ...and that no louder one's side lobes explain (within 10 dB of
    // their bound): those belong to the louder peak's region, and a side
    // lobe turned by a frequency of its own would come out as a spur. A
    // quiet partial away from loud ones stays a peak, however quiet.
    // Nothing farther than where even the loudest bin's side lobes fall
    // below a peak can explain it: the search stops there.
    //
    // Each peak is tested against all the maxima within its reach at once:
    // a table over the bins holds 10 times each maximum's power (0
    // elsewhere), and the peak is explained if any of them times its side
    // lobes' bound at its distance is above the peak's power, eight
    // distances at a time. Before the peak, the table holds the maxima in
    // the order the list being kept lays them out: the peaks kept so far,
    // and the latest maxima, as many as have been dropped.
    float *table = lobeTable.data() + sideLobeTablePad;
    std::fill(lobeTable.begin(), lobeTable.begin() + sideLobeTablePad + last + sideLobeTablePad, 0.0f);
    for (std::size_t i = 0; i < peaks.size(); ++i)
        table[peaks[i]] = 10.0f * power[peaks[i]];
    const float *bound = sideLobeBound.data() + 2;
    const float *reversed = reversedSideLobeBound.data();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const int k = peaks[i];
        const float p = power[k];
        const float needed = p / (10.0f * loudest);
        // The bound falls with the distance: the reach is 1 plus how many
        // distances from 2 on have a bound above what is needed (counted
        // without branches, eight at a time).
        const int reach = 1 + countAbove(bound, needed);
        const bool explained = explainedWithin(table + k, bound, reversed, p, reach);
        keptPeak[i] = !explained;
        if (!explained) {
            // The list's entry that this one takes leaves the table if it
            // was dropped.
            if (!keptPeak[kept])
                table[peaks[kept]] = 0.0f;
            peaks[kept++] = k;
        }
    }
    peaks.resize(kept);
}

} // namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA
