#include "whisper/VoiceGate.h"

#include <algorithm>
#include <cmath>

namespace {

// Mel rows (of 80) from about 300 Hz to 3 kHz, where the formants are.
constexpr std::size_t measuredMels = VoiceGate::measuredRows;
constexpr std::size_t lowMel = 8;
constexpr std::size_t highMel = 54;
// Each shape is the mean of 30 ms, so that the noise of a cymbal or a
// snare, new in every frame, averages out; shapes 60 ms apart are compared.
constexpr std::size_t block = 3;
constexpr std::size_t lag = 6;
constexpr std::size_t medianHalf = 15; // frames each side: 0.3 s in all

} // namespace

bool VoiceGate::measures(const LogMelSpectrogram &spectrogram)
{
    return spectrogram.mels() == measuredMels;
}

std::vector<float> VoiceGate::shapeChange(const LogMelSpectrogram &spectrogram, std::size_t frames)
{
    std::vector<float> change(frames, 0.0f);
    if (spectrogram.mels() != measuredMels)
        return change;
    const std::size_t low = lowMel, width = highMel - lowMel;
    std::vector<float> previous(width), current(width);
    const auto shape = [&](std::size_t frame, std::vector<float> &out) {
        double mean = 0.0;
        for (std::size_t m = 0; m < width; ++m) {
            float sum = 0.0f;
            for (std::size_t b = 0; b < block; ++b)
                sum += spectrogram.at(low + m, frame + b);
            mean += out[m] = sum / float(block);
        }
        mean /= double(width);
        for (float &value : out)
            value -= float(mean);
    };
    for (std::size_t f = lag; f + block <= frames; ++f) {
        shape(f - lag, previous);
        shape(f, current);
        double sum = 0.0;
        for (std::size_t m = 0; m < width; ++m)
            sum += std::fabs(double(current[m] - previous[m]));
        change[f] = float(sum / double(width));
    }
    return change;
}

std::vector<float> VoiceGate::smoothed(const std::vector<float> &change)
{
    std::vector<float> result(change.size());
    std::vector<float> around;
    for (std::size_t f = 0; f < change.size(); ++f) {
        const std::size_t from = f > medianHalf ? f - medianHalf : 0;
        const std::size_t to = std::min(change.size(), f + medianHalf + 1);
        around.assign(change.begin() + std::ptrdiff_t(from), change.begin() + std::ptrdiff_t(to));
        std::nth_element(around.begin(), around.begin() + std::ptrdiff_t(around.size() / 2), around.end());
        result[f] = around[around.size() / 2];
    }
    return result;
}

std::vector<float> VoiceGate::measure(const LogMelSpectrogram &spectrogram, std::size_t frames)
{
    return smoothed(shapeChange(spectrogram, frames));
}

std::vector<float> VoiceGate::measure(const LogMelSpectrogram &spectrogram, std::span<const float> samples,
                                      std::size_t frames)
{
    if (spectrogram.mels() == measuredMels)
        return measure(spectrogram, frames);
    LogMelSpectrogram own(measuredMels);
    own.compute(samples);
    return measure(own, frames);
}

std::vector<bool> VoiceGate::voiced(const std::vector<float> &measure, std::size_t widening)
{
    std::vector<bool> result(measure.size(), false);
    std::size_t filledTo = 0; // frames before it are already set
    for (std::size_t f = 0; f < measure.size(); ++f)
        if (measure[f] > threshold) {
            const std::size_t from = std::max(filledTo, f > widening ? f - widening : 0);
            const std::size_t to = std::min(measure.size(), f + widening + 1);
            if (from < to)
                std::fill(result.begin() + std::ptrdiff_t(from), result.begin() + std::ptrdiff_t(to), true);
            filledTo = std::max(filledTo, to);
        }
    return result;
}

std::vector<bool> VoiceGate::voiced(const LogMelSpectrogram &spectrogram, std::size_t frames, std::size_t widening)
{
    // The threshold was measured on 80 rows; with other rows (whisper-large-v3's
    // 128) the distances differ, and until they are measured all of it passes.
    if (!measures(spectrogram))
        return std::vector<bool>(frames, true);
    return voiced(measure(spectrogram, frames), widening);
}

std::size_t VoiceGate::startOnVoice(std::vector<WordTiming::Word> &words, const std::vector<bool> &voice)
{
    const auto frameAt = [](double seconds) { return std::size_t(std::max(0.0, std::round(seconds * 100.0))); };
    const auto isVoiced = [&](std::size_t frame) { return frame < voice.size() && voice[frame]; };
    std::vector<WordTiming::Word> kept;
    kept.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        WordTiming::Word word = words[i];
        const std::size_t from = frameAt(word.start);
        if (isVoiced(from)) {
            kept.push_back(std::move(word));
            continue;
        }
        // The voice after the start, within this word's span or the next's.
        const double reach = std::max(word.end, i + 1 < words.size() ? words[i + 1].end : word.end);
        const std::size_t to = std::min(frameAt(reach) + 1, voice.size());
        std::size_t ahead = std::min(from, to);
        while (ahead < to && !voice[ahead])
            ++ahead;
        // And the last voiced frame before it, up to `lateAfter` back.
        const std::size_t lateFrom = from > lateAfter ? from - lateAfter : 0;
        std::size_t behind = std::min(from, voice.size());
        while (behind > lateFrom && !voice[behind - 1])
            --behind;
        const bool voiceBehind = behind > lateFrom;
        const std::size_t sinceVoice = from - behind + 1;
        if (ahead < to) {
            if (!voiceBehind || sinceVoice > musicBefore) {
                word.start = double(std::max(from, ahead > voiceLead ? ahead - voiceLead : 0)) / 100.0;
                word.end = std::max(word.end, word.start);
            }
            kept.push_back(std::move(word));
        } else if (voiceBehind) {
            // With no voice ahead, a word soon after a line is its last,
            // timed late or held on a note whose shape does not move.
            kept.push_back(std::move(word));
        }
    }
    const std::size_t dropped = words.size() - kept.size();
    words = std::move(kept);
    return dropped;
}
