/*
 * Turns a list of frame energies into utterances to decode. A threshold is derived from the noise
 * floor and the peak, frames above it are gathered into regions, and short regions are dropped.
 * Long ones are then split and each piece is padded. The results are in time order and do not
 * overlap.
 */
#include "pocketsphinx/UtteranceCutter.h"

#include <algorithm>

UtteranceCutter::UtteranceCutter(Settings settings)
    : settings(settings)
{
}

std::vector<UtteranceCutter::Utterance> UtteranceCutter::cut(const std::vector<float> &energy) const
{
    // An empty list has no peak, and sorted.size() - 1 would wrap around below.
    if (energy.empty())
        return {};

    std::vector<float> sorted = energy;
    // The index is truncated: 100 frames at 0.05 give 4.95, so the fifth lowest energy is the
    // floor.
    const auto floorAt = sorted.begin() + static_cast<std::ptrdiff_t>(settings.floorPercentile * double(sorted.size() - 1));
    std::nth_element(sorted.begin(), floorAt, sorted.end());
    const double floor = *floorAt;
    const double peak = *std::max_element(energy.begin(), energy.end());
    // Nothing stands out of a recording of silence or steady noise.
    if (peak - floor < settings.floorMarginDb)
        return {};
    // The stricter limit wins. With the defaults, floor -70 and peak -10 give max(-60, -45) = -45,
    // while a peak of -40 gives max(-60, -75) = -60.
    const double threshold = std::max(floor + settings.floorMarginDb, peak - settings.peakRangeDb);

    // Loud stretches, joined across short pauses.
    struct Region
    {
        std::size_t start, end, loudFrames;
    };
    std::vector<Region> regions;
    for (std::size_t i = 0; i < energy.size(); ++i) {
        if (energy[i] <= threshold)
            continue;
        // The difference is the number of quiet frames in between: after an end of 10, a loud
        // frame at 49 joins (39 < 40) and one at 50 opens a new region.
        if (!regions.empty() && i - regions.back().end < settings.minGapFrames) {
            regions.back().end = i + 1;
            ++regions.back().loudFrames;
        } else {
            regions.push_back({i, i + 1, 1});
        }
    }
    // Loud frames are counted, not the span, so two clicks joined across a pause still count as
    // two.
    std::erase_if(regions, [&](const Region &r) { return r.loudFrames < settings.minSpeechFrames; });

    // Over-long stretches are split at their quietest frame in the second
    // half of the allowed length, where a breath is likeliest.
    const std::size_t longest = settings.maxFrames > 2 * settings.padFrames + 2 ? settings.maxFrames - 2 * settings.padFrames : 2;
    std::vector<Utterance> pieces;
    for (const Region &region : regions) {
        std::size_t start = region.start;
        while (region.end - start > longest) {
            const auto from = energy.begin() + static_cast<std::ptrdiff_t>(start + longest / 2);
            const auto to = energy.begin() + static_cast<std::ptrdiff_t>(start + longest);
            // The search starts at least one frame past start, since longest is 2 or more, so the
            // loop always advances. With the defaults longest is 2980 and the split falls 1490 to
            // 2979 frames in.
            const std::size_t split = static_cast<std::size_t>(std::min_element(from, to) - energy.begin());
            pieces.push_back({start, split});
            start = split;
        }
        pieces.push_back({start, region.end});
    }

    // Padding, without overlapping a neighbour.
    std::vector<Utterance> utterances;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::size_t start = pieces[i].startFrame >= settings.padFrames ? pieces[i].startFrame - settings.padFrames : 0;
        std::size_t end = std::min(energy.size(), pieces[i].endFrame + settings.padFrames);
        if (!utterances.empty())
            start = std::max(start, utterances.back().endFrame);
        // Pieces split at frame 1800 meet there: the first would end at 1810 and is held to 1800,
        // the second would start at 1790 and is raised to 1800.
        if (i + 1 < pieces.size())
            end = std::min(end, pieces[i + 1].startFrame);
        if (end > start)
            utterances.push_back({start, end});
    }
    return utterances;
}
