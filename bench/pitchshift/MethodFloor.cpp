/*
 * Sends a stream through windowed transforms and back with nothing done to the spectrum, then
 * resamples the result to the original length. Blocks gather in input, frames are overlap-added
 * into stretched at ratio times their distance, and the resampler reads that buffer in steps of
 * oversampling * ratio. Both buffers slide along the stream, with inputBase and stretchedBase
 * telling which sample lies at index 0. configure and setTransposeSemitones must come before the
 * first process, which sizes the buffers from what they set.
 */
#include "MethodFloor.h"

#include "PhaseVocoderEngine.h"
#include "PitchShiftSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

using tivoro::pitchshift::PhaseVocoderEngine;
using tivoro::pitchshift::RealFft;
using tivoro::pitchshift::ResamplingKernel;

MethodFloor::MethodFloor(double sampleRate)
    : frameSize(PhaseVocoderEngine::frameSizeFor(sampleRate))
    , analysis(frameSize)
    , taps(ResamplingKernel::taps)
{
    window.resize(frameSize);
    // A Hann window divided by frameSize, not frameSize - 1, so that copies a quarter of a frame
    // apart add up to a constant.
    for (int i = 0; i < frameSize; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / frameSize));
    // Room for the larger inverse: 2 * frameSize points take frameSize + 1 bins, while the
    // analysis fills only frameSize / 2 + 1.
    bins.resize(frameSize + 1);
}

void MethodFloor::configure(int channels, int, int, bool)
{
    channelCount = channels;
}

void MethodFloor::setTransposeSemitones(float semitones, float)
{
    ratio = tivoro::pitchshift::frequencyFactor(semitones);
    oversampling = ratio < 1 ? 2 : 1;
    // A quarter frame until ratio passes 2, then less, so that stretched frames land at most half
    // a frame apart: at ratio 4 the hop is frameSize / 8 and the distance frameSize / 2. It is at
    // least 1, or the frame loop in process would never end.
    analysisHop = std::max(1, std::min(frameSize / 4, static_cast<int>(std::floor(frameSize / (2 * ratio)))));
    const int grain = oversampling * frameSize;
    synthesis = oversampling > 1 ? std::make_unique<RealFft>(grain) : nullptr;
    synthesisWindow.resize(grain);
    for (int i = 0; i < grain; ++i)
        synthesisWindow[i] = static_cast<float>((0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / grain)) / frameSize);
}

void MethodFloor::runFrame()
{
    const int grain = oversampling * frameSize;
    const long long start = frames * analysisHop - inputBase;
    // Rounded before the factor oversampling, so a frame starts on a multiple of it in the
    // stretched signal.
    const long long at = oversampling * std::llround(ratio * static_cast<double>(frames * analysisHop)) - stretchedBase;
    RealFft &back = synthesis ? *synthesis : analysis;
    for (int c = 0; c < channelCount; ++c) {
        float *t = analysis.time();
        const float *x = input[c].data() + start;
        for (int i = 0; i < frameSize; ++i)
            t[i] = x[i] * window[i];
        analysis.forwardInto(bins.data());
        // Zeros above the analysis band make the doubled inverse interpolate the frame to twice as
        // many samples.
        std::fill(bins.begin() + frameSize / 2 + 1, bins.end(), std::complex<float>{});
        back.inverseFrom(bins.data());
        float *y = stretched[c].data() + at;
        const float *s = back.time();
        for (int i = 0; i < grain; ++i)
            y[i] += s[i] * synthesisWindow[i];
    }
    ++frames;
}

void MethodFloor::process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples)
{
    const int count = std::min(inputSamples, outputSamples);
    if (input.empty()) {
        input.assign(channelCount, std::vector<float>(8 * frameSize + 2 * static_cast<std::size_t>(count)));
        stretched.assign(channelCount, std::vector<float>(static_cast<std::size_t>(16 * frameSize + 4 * ratio * oversampling * count)));
    }
    // Take the input, dropping what no frame reads again.
    const long long keep = frames * analysisHop;
    if (available + count - inputBase > static_cast<long long>(input[0].size())) {
        const long long shift = keep - inputBase;
        for (auto &channel : input)
            std::memmove(channel.data(), channel.data() + shift, sizeof(float) * static_cast<std::size_t>(available - keep));
        inputBase = keep;
    }
    for (int c = 0; c < channelCount; ++c)
        std::copy_n(inputs[c], count, input[c].data() + (available - inputBase));
    available += count;
    while (frames * analysisHop + frameSize <= available) {
        const long long end = oversampling * std::llround(ratio * static_cast<double>(frames * analysisHop)) + oversampling * frameSize;
        if (end - stretchedBase > static_cast<long long>(stretched[0].size())) {
            const long long read = static_cast<long long>(std::floor(oversampling * ratio * static_cast<double>(emitted)));
            const long long frameAt = oversampling * std::llround(ratio * static_cast<double>(frames * analysisHop));
            // Drops only what both the reader and the next frame have passed. The freed tail is
            // cleared because runFrame adds to what is already there.
            const long long shift = std::clamp<long long>(std::min(read, frameAt) - stretchedBase, 0,
                                                          static_cast<long long>(stretched[0].size()));
            for (auto &channel : stretched) {
                std::memmove(channel.data(), channel.data() + shift, sizeof(float) * (channel.size() - shift));
                std::fill(channel.end() - shift, channel.end(), 0.0f);
            }
            stretchedBase += shift;
        }
        runFrame();
    }
    // Every output sample read from the stretched signal (what is not yet
    // there reads as it stands).
    const double step = oversampling * ratio;
    for (int i = 0; i < count; ++i, ++emitted) {
        // The lead of halfWidth keeps the first kernel span inside the buffer: with emitted at 0,
        // whole is halfWidth and first is 1.
        const double position = step * static_cast<double>(emitted) + ResamplingKernel::halfWidth;
        const long long whole = static_cast<long long>(std::floor(position));
        kernel.coefficients(position - static_cast<double>(whole), taps.data());
        const long long first = whole - ResamplingKernel::halfWidth + 1 - stretchedBase;
        const bool inside = first >= 0 && first + ResamplingKernel::taps <= static_cast<long long>(stretched[0].size());
        for (int c = 0; c < channelCount; ++c) {
            if (!inside) {
                outputs[c][i] = 0;
                continue;
            }
            // Eight partial sums, as the vocoder's resampler adds them.
            using Wide = float __attribute__((vector_size(32)));
            const float *y = stretched[c].data() + first;
            Wide sum = {};
            // The loads go through memcpy because y + t can have any float alignment; taps has to
            // be a multiple of 8.
            for (int t = 0; t < ResamplingKernel::taps; t += 8) {
                Wide a;
                Wide b;
                std::memcpy(&a, y + t, sizeof a);
                std::memcpy(&b, taps.data() + t, sizeof b);
                sum += a * b;
            }
            outputs[c][i] = ((sum[0] + sum[4]) + (sum[1] + sum[5])) + ((sum[2] + sum[6]) + (sum[3] + sum[7]));
        }
    }
}
