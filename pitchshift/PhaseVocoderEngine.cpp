#include "PhaseVocoderEngine.h"

#include "PitchShiftSettings.h"
#include "SampleSafety.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tivoro::pitchshift {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;

// Plain complex product: std::complex's operator* also handles infinities,
// which keeps it from being vectorised.
inline std::complex<float> times(std::complex<float> a, std::complex<float> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Frames closer than this share the previous frame's phases to measure
// frequencies; farther apart (shifts below an octave down), a frame of its
// own a quarter frame earlier is analysed, as a longer gap would make a
// peak's frequency ambiguous.
int referenceGap(int frameSize)
{
    return frameSize / 4;
}

} // namespace

int PhaseVocoderEngine::frameSizeFor(double sampleRate)
{
    // The power of two at or above 40 ms, at least 256 samples.
    int size = 256;
    while (size < 0.04 * sampleRate && size < (1 << 16))
        size *= 2;
    return size;
}

PhaseVocoderEngine::PhaseVocoderEngine(double rate)
    : sampleRate(rate)
    , frameSize(frameSizeFor(rate))
    , synthesisHop(frameSize / 4)
    , fft(frameSize)
{
    const int bins = frameSize / 2 + 1;
    analysisWindow.resize(frameSize);
    synthesisWindow.resize(frameSize);
    for (int i = 0; i < frameSize; ++i)
        analysisWindow[i] = static_cast<float>(0.5 - 0.5 * std::cos(twoPi * i / frameSize));
    current.resize(bins);
    reference.resize(bins);
    rotation.resize(bins);
    unitCircle.resize(frameSize);
    for (int m = 0; m < frameSize; ++m)
        unitCircle[m] = std::polar(1.0f, static_cast<float>(twoPi * m / frameSize));
    power.resize(bins);
    envelope.resize(bins);
    lifter.resize(bins);
    peaks.reserve(bins);
    dominant.reserve(bins);
    coefficients.resize(ResamplingKernel::taps);
    // The power of a Hann window's side lobes d bins from its peak is below
    // (1 / (pi d (d^2 - 1)))^2 relative to the peak; within 2 bins, the main
    // lobe.
    sideLobeBound.resize(25);
    for (std::size_t d = 0; d < sideLobeBound.size(); ++d) {
        const double bound = d <= 2 ? 1.0 : 1.0 / (std::numbers::pi * d * (double(d) * d - 1));
        sideLobeBound[d] = static_cast<float>(bound * bound);
    }
    updateGeometry();
}

PhaseVocoderEngine::~PhaseVocoderEngine() = default;

void PhaseVocoderEngine::configure(int count, int, int, bool)
{
    channelCount = std::max(count, 0);
}

void PhaseVocoderEngine::setTransposeSemitones(float semitones, float)
{
    ratio = frequencyFactor(semitones);
    updateGeometry();
}

void PhaseVocoderEngine::setFormantFactor(float, bool compensatePitch)
{
    keepFormants = compensatePitch;
}

void PhaseVocoderEngine::setFormantBase(float baseFrequency)
{
    formantBase = baseFrequency;
    // The cepstrum is cut smoothly to nothing at twice the formant base's
    // period: fine enough for the resonances of a voice (the envelope runs
    // through the partials, so the harmonics themselves leave no ripple).
    const int bins = frameSize / 2 + 1;
    lifterLength = baseFrequency > 0 ? std::clamp(static_cast<int>(2.0f / baseFrequency), 2, bins - 1) : 0;
    std::fill(lifter.begin(), lifter.end(), 0.0f);
    for (int q = 0; q < lifterLength; ++q)
        lifter[q] = static_cast<float>((0.5 + 0.5 * std::cos(std::numbers::pi * q / lifterLength)) / frameSize);
}

void PhaseVocoderEngine::updateGeometry()
{
    const double n = frameSize;
    const int half = ResamplingKernel::halfWidth;
    // A quarter frame between synthesised frames; for downward shifts less,
    // so that the analysis hop (the synthesis hop / ratio) stays within a
    // quarter frame too: every sound then meets enough frames for their
    // spread to centre on where it belongs, and a click's lag stays the
    // latency (with half-frame analysis hops an octave down it was up to
    // 3 ms off).
    synthesisHop = frameSize / 4;
    while (synthesisHop / ratio > frameSize / 4 && synthesisHop > 16)
        synthesisHop /= 2;
    // Periodic Hann windows; the squares of N / hop of them a hop apart sum
    // to 3/8 N / hop, and the inverse transform scales by the frame size.
    for (int i = 0; i < frameSize; ++i)
        synthesisWindow[i] = analysisWindow[i] / (0.375f * static_cast<float>(frameSize / synthesisHop) * static_cast<float>(frameSize));
    // The newest output sample needs the stretched signal up to the
    // resampler's half width past its read position, and that is complete
    // once the frame that starts there has been analysed: half a frame on
    // the input side, half a frame stretched on the output side.
    latency = static_cast<int>(std::ceil(n / 2 + n / (2 * ratio) + half / ratio)) + 2;
    // Enough silence in front that the first read position has the
    // resampler's whole width in the stretched signal.
    prePad = latency + static_cast<long long>(std::ceil((half + n / 2) / ratio));
    // Frame centres map as stretched = ratio * stream + n/2 (1 - ratio); output
    // sample i carries stream sample i - latency.
    readOffset = ratio * static_cast<double>(prePad - latency) + n / 2 * (1 - ratio);
    bandBins = static_cast<int>(std::floor(ResamplingKernel::band * std::min(1.0, 1 / ratio) * n));
    const double analysisHop = synthesisHop / ratio;
    inputCapacity = static_cast<int>(2 * n + analysisHop + 4 * synthesisHop + 64);
    stretchedCapacity = static_cast<int>(std::ceil(ratio * (latency + 2 * synthesisHop)) + 3 * n + 4 * synthesisHop + 64);
}

long long PhaseVocoderEngine::analysisStart(long long frame) const
{
    return static_cast<long long>(std::floor(static_cast<double>(frame) * synthesisHop / ratio + 0.5));
}

int PhaseVocoderEngine::inputLatency() const
{
    return latency;
}

int PhaseVocoderEngine::outputLatency() const
{
    return 0;
}

void PhaseVocoderEngine::start()
{
    const int bins = frameSize / 2 + 1;
    channels.assign(channelCount, Channel{});
    for (auto &channel : channels) {
        channel.input.assign(inputCapacity, 0.0f);
        channel.stretched.assign(stretchedCapacity, 0.0f);
        channel.previousSpectrum.assign(bins, {});
        channel.previousRotation.assign(bins, std::complex<float>{1.0f, 0.0f});
    }
    // Frames that see nothing but the silent pad give silence and leave the
    // state as it is: the first frame run is the first to reach the stream.
    nextFrame = 0;
    while (analysisStart(nextFrame) + frameSize <= prePad)
        ++nextFrame;
    inputBase = std::min(analysisStart(nextFrame) - referenceGap(frameSize), prePad);
    available = prePad;
    stretchedBase = static_cast<long long>(std::floor(readOffset)) - ResamplingKernel::halfWidth + 1;
    outputPosition = 0;
    started = true;
}

void PhaseVocoderEngine::process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples)
{
    if (!started)
        start();
    const int frames = std::min(inputSamples, outputSamples);
    for (int done = 0; done < frames;) {
        const int take = std::min(synthesisHop, frames - done);
        if (available + take - inputBase > inputCapacity) {
            // Keep what the next frame and its reference need.
            const long long keep = analysisStart(nextFrame) - referenceGap(frameSize);
            const long long shift = std::min(keep, available) - inputBase;
            for (auto &channel : channels)
                std::memmove(channel.input.data(), channel.input.data() + shift,
                             sizeof(float) * static_cast<std::size_t>(available - inputBase - shift));
            inputBase += shift;
        }
        for (int c = 0; c < channelCount; ++c) {
            float *target = channels[c].input.data() + (available - inputBase);
            const float *source = inputs[c] + done;
            for (int i = 0; i < take; ++i)
                target[i] = safeSample(source[i]);
        }
        available += take;
        runFrames();
        emitOutput(outputs, done, take);
        done += take;
    }
    for (int c = 0; c < channelCount; ++c)
        std::fill(outputs[c] + frames, outputs[c] + outputSamples, 0.0f);
}

void PhaseVocoderEngine::runFrames()
{
    while (analysisStart(nextFrame) + frameSize <= available) {
        const long long begin = nextFrame * synthesisHop;
        if (begin + frameSize - stretchedBase > stretchedCapacity) {
            // Drop what the resampler has read for good.
            const double read = readOffset + ratio * static_cast<double>(outputPosition);
            const long long keep = static_cast<long long>(std::floor(read)) - ResamplingKernel::halfWidth + 1;
            const long long shift = std::clamp<long long>(keep - stretchedBase, 0, stretchedCapacity);
            for (auto &channel : channels) {
                float *data = channel.stretched.data();
                std::memmove(data, data + shift, sizeof(float) * static_cast<std::size_t>(stretchedCapacity - shift));
                std::fill(data + (stretchedCapacity - shift), data + stretchedCapacity, 0.0f);
            }
            stretchedBase += shift;
        }
        for (auto &channel : channels)
            analyseAndSynthesise(channel, nextFrame);
        ++nextFrame;
    }
}

void PhaseVocoderEngine::analyseAndSynthesise(Channel &channel, long long frame)
{
    const int n = frameSize;
    const int bins = n / 2 + 1;
    const long long start = analysisStart(frame);
    const int hop = static_cast<int>(start - analysisStart(frame - 1));

    // The reference spectrum whose phases measure each peak's frequency.
    int gap = hop;
    const std::complex<float> *referenceSpectrum = channel.previousSpectrum.data();
    if (hop > referenceGap(n)) {
        gap = referenceGap(n);
        const float *x = channel.input.data() + (start - gap - inputBase);
        float *t = fft.time();
        for (int i = 0; i < n; ++i)
            t[i] = x[i] * analysisWindow[i];
        fft.forward();
        std::copy_n(fft.spectrum(), bins, reference.begin());
        referenceSpectrum = reference.data();
    }

    {
        const float *x = channel.input.data() + (start - inputBase);
        float *t = fft.time();
        for (int i = 0; i < n; ++i)
            t[i] = x[i] * analysisWindow[i];
        fft.forward();
        std::copy_n(fft.spectrum(), bins, current.begin());
    }

    float loudest = 0;
    for (int k = 0; k < bins; ++k) {
        power[k] = std::norm(current[k]);
        loudest = std::max(loudest, power[k]);
    }

    // Peaks: above their two neighbours on each side and within 80 dB of
    // the frame's loudest bin.
    peaks.clear();
    const float floor = loudest * 1e-8f;
    const int last = std::min(bandBins, bins - 1);
    for (int k = 1; k < last; ++k) {
        const float p = power[k];
        if (p > floor && p > power[k - 1] && p >= power[k + 1] && (k < 2 || p > power[k - 2])
            && (k + 2 >= bins || p >= power[k + 2]))
            peaks.push_back(k);
    }

    dominant.clear();
    if (keepFormants && lifterLength > 0) {
        loudestPeak = 0;
        for (int k : peaks)
            loudestPeak = std::max(loudestPeak, power[k]);
        for (std::size_t i = 0; i < peaks.size(); ++i)
            dominant.push_back(dominantPeak(i));
        computeEnvelope();
    }

    // Each peak's phase advances by its frequency times the synthesis hop:
    // its deviation from the bin's own frequency is measured against the
    // reference frame, and the advance is turned on from the output phase
    // the bin had in the previous frame. The bins of its region turn with
    // it (identity phase locking). Phases are handled as unit phasors: a
    // single arc tangent per peak.
    std::complex<float> *out = fft.spectrum();
    // An attack: the energy above 2 kHz six times that of the previous frame
    // or more, and a hundredth of the frame's. Upward, the frames that hold it (this one and as many after
    // it as it takes to pass through a frame) take the input's phases
    // afresh, each moved in time by a phase slope so that its energy centre
    // lands where the resampler will read it: the attack then comes out
    // sharp, on time, with nothing before it (measured: click-train rise
    // 0.8 ms instead of 5.1 ms at +3 semitones). Downward the moves reach
    // farther and the resets brought energy before the attacks, so frames
    // there are never reset.
    bool attack = false;
    if (ratio >= 1) {
        const int from = std::max(1, static_cast<int>(2000.0 / sampleRate * n));
        double now = 0;
        double before = 0;
        double total = 0;
        for (int k = 0; k < from; ++k)
            total += power[k];
        for (int k = from; k < bandBins; ++k) {
            now += power[k];
            before += std::norm(channel.previousSpectrum[k]);
        }
        total += now;
        // A broadband change only: at least a hundredth of the frame's
        // energy lies above 2 kHz (the start of a low tone is no attack).
        const bool broadband = now > 0.01 * total;
        if (now > 6 * before && broadband) {
            attack = true;
            channel.attackFrames = (n + hop - 1) / hop;
        } else if (channel.attackFrames > 0 && broadband) {
            --channel.attackFrames;
            attack = true;
        } else {
            channel.attackFrames = 0;
        }
    }
    if (attack) {
        // Where the frame's energy of change is centred, from its middle.
        const float *x = channel.input.data() + (start - inputBase);
        double energy = 0;
        double moment = 0;
        for (int i = 1; i < n; ++i) {
            const double d = analysisWindow[i] * (x[i] - x[i - 1]);
            energy += d * d;
            moment += d * d * i;
        }
        const double offset = energy > 0 ? moment / energy - n / 2.0 : 0;
        // Content at `offset` from the middle belongs at ratio * offset.
        const double move = (ratio - 1) * offset;
        for (int k = 0; k < bins; ++k) {
            const double angle = -twoPi * k * move / n;
            const std::complex<float> turn(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
            out[k] = times(current[k], turn);
            rotation[k] = turn;
        }
        // The formants are kept here too, region by region.
        if (!dominant.empty()) {
            int regionStart = 0;
            for (std::size_t i = 0; i < peaks.size(); ++i) {
                const int regionEnd = i + 1 < peaks.size() ? regionEndAfter(i) : bins;
                const float gain = formantGain(dominant[i]);
                for (int j = regionStart; j < regionEnd; ++j)
                    out[j] *= gain;
                regionStart = regionEnd;
            }
        }
    }
    if (attack) {
        // Done above.
    } else if (peaks.empty()) {
        std::fill(out, out + bins, std::complex<float>{});
        std::fill(rotation.begin(), rotation.end(), std::complex<float>{1.0f, 0.0f});
    } else {
        int regionStart = 0;
        for (std::size_t i = 0; i < peaks.size(); ++i) {
            const int k = peaks[i];
            const int regionEnd = i + 1 < peaks.size() ? regionEndAfter(i) : bins;
            const std::complex<float> x = current[k];
            const std::complex<float> drift =
                times(times(x, std::conj(referenceSpectrum[k])), std::conj(unitCircle[(static_cast<long long>(k) * gap) % n]));
            const double deviation = std::atan2(drift.imag(), drift.real());
            const double extra = deviation * synthesisHop / gap;
            const std::complex<float> advance =
                times(unitCircle[(static_cast<long long>(k) * synthesisHop) % n],
                      std::complex<float>(static_cast<float>(std::cos(extra)), static_cast<float>(std::sin(extra))));
            std::complex<float> previous = times(channel.previousSpectrum[k], channel.previousRotation[k]);
            const float previousSize = std::abs(previous);
            previous = previousSize > 0 ? previous / previousSize : std::complex<float>{1.0f, 0.0f};
            std::complex<float> turn = times(previous, advance);
            const float size = std::abs(x);
            if (size > 0)
                turn = times(turn, std::conj(x) / size);
            const float gain = dominant.empty() ? 1.0f : formantGain(dominant[i]);
            const std::complex<float> rotor = turn * gain;
            for (int j = regionStart; j < regionEnd; ++j) {
                out[j] = times(current[j], rotor);
                rotation[j] = turn;
            }
            regionStart = regionEnd;
        }
    }

    // Above the band the resampler would fold frequencies over.
    std::fill(out + bandBins, out + bins, std::complex<float>{});

    channel.previousSpectrum.swap(current);
    channel.previousRotation.swap(rotation);

    fft.inverse();
    const float *grain = fft.time();
    const long long begin = frame * synthesisHop - stretchedBase;
    const int from = static_cast<int>(std::max<long long>(0, -begin));
    float *target = channel.stretched.data() + begin;
    for (int i = from; i < n; ++i)
        target[i] += grain[i] * synthesisWindow[i];
}

int PhaseVocoderEngine::regionEndAfter(std::size_t index) const
{
    // The region of a peak ends at the quietest bin before the next peak.
    const int k = peaks[index];
    int end = k + 1;
    for (int j = k + 1; j < peaks[index + 1]; ++j)
        if (power[j] < power[end])
            end = j;
    return end;
}

int PhaseVocoderEngine::dominantPeak(std::size_t index) const
{
    // A peak that a louder peak's window side lobes explain (within 10 dB of
    // their bound) belongs to that peak and takes its gain: a part of one
    // tone scaled apart from the rest would reshape its frames.
    const int k = peaks[index];
    const float level = power[k];
    int strongest = k;
    float strongestPower = level;
    auto consider = [&](int other) {
        const int distance = std::abs(other - k);
        if (power[other] > strongestPower && level < 10.0f * power[other] * sideLobeBound[distance])
            strongest = other, strongestPower = power[other];
    };
    const int reach = static_cast<int>(sideLobeBound.size()) - 1;
    if (level * 1e4f > loudestPeak) // a side lobe is at least 40 dB below its peak
        return k;
    for (std::size_t j = index; j-- > 0 && k - peaks[j] <= reach;)
        consider(peaks[j]);
    for (std::size_t j = index + 1; j < peaks.size() && peaks[j] - k <= reach; ++j)
        consider(peaks[j]);
    return strongest;
}

float PhaseVocoderEngine::formantGain(int bin) const
{
    // The peak takes the envelope's level at the frequency it will have
    // after the resampler, relative to its own. A whole region takes its
    // peak's gain: a gain that varied across a peak would reshape its frames
    // and modulate the tone at the hop rate. Limited to 18 dB either way, so
    // that a lone tone (whose envelope is the tone itself) is not lost.
    const double at = ratio * bin;
    const int bins = frameSize / 2 + 1;
    const int below = std::min(static_cast<int>(at), bins - 2);
    const float fraction = static_cast<float>(at - below);
    const float target = envelope[below] + fraction * (envelope[below + 1] - envelope[below]);
    const float limit = std::log(8.0f);
    return std::exp(std::clamp(target - envelope[bin], -limit, limit));
}

void PhaseVocoderEngine::computeEnvelope()
{
    // The envelope runs through the frame's partials: the log level of each
    // peak that is not another's side lobe (its top found by a parabola
    // through three bins), joined by straight lines and held flat beyond the
    // first and the last; then smoothed by cutting its cepstrum. A lone tone
    // gives a flat envelope, the harmonics of a vowel trace its resonances,
    // and the dips between harmonics play no part.
    const int bins = frameSize / 2 + 1;
    // The line is laid out as the real part of a spectrum: its inverse
    // transform is the (even) cepstrum.
    std::complex<float> *line = fft.spectrum();
    int previous = -1;
    float previousLevel = 0;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const int k = peaks[i];
        if (dominant[i] != k)
            continue;
        const float left = 0.5f * std::log(power[k - 1] + 1e-30f);
        const float centre = 0.5f * std::log(power[k] + 1e-30f);
        const float right = 0.5f * std::log(power[k + 1] + 1e-30f);
        const float curvature = left - 2 * centre + right;
        const float level = curvature < 0 ? centre - 0.125f * (left - right) * (left - right) / curvature : centre;
        if (previous < 0) {
            std::fill(line, line + k + 1, std::complex<float>{level, 0.0f});
        } else {
            const float step = (level - previousLevel) / static_cast<float>(k - previous);
            for (int j = previous + 1; j <= k; ++j)
                line[j] = {previousLevel + step * static_cast<float>(j - previous), 0.0f};
        }
        previous = k;
        previousLevel = level;
    }
    if (previous < 0) {
        std::fill(envelope.begin(), envelope.end(), 0.0f);
        return;
    }
    std::fill(line + previous + 1, line + bins, std::complex<float>{previousLevel, 0.0f});
    fft.inverse();
    float *cepstrum = fft.time();
    cepstrum[0] *= lifter[0];
    for (int q = 1; q < bins; ++q) {
        cepstrum[q] *= lifter[q];
        if (q < frameSize - q)
            cepstrum[frameSize - q] *= lifter[q];
    }
    fft.forward();
    for (int k = 0; k < bins; ++k)
        envelope[k] = line[k].real();
}

void PhaseVocoderEngine::emitOutput(float *const *outputs, int offset, int frames)
{
    const long long complete = nextFrame * synthesisHop;
    for (int i = 0; i < frames; ++i, ++outputPosition) {
        const double position = readOffset + ratio * static_cast<double>(outputPosition);
        const long long whole = static_cast<long long>(std::floor(position));
        const long long first = whole - ResamplingKernel::halfWidth + 1 - stretchedBase;
        if (whole + ResamplingKernel::halfWidth >= complete || first < 0) {
            // Never with the latency above; silence keeps the block whole.
            for (int c = 0; c < channelCount; ++c)
                outputs[c][offset + i] = 0.0f;
            continue;
        }
        kernel.coefficients(position - static_cast<double>(whole), coefficients.data());
        for (int c = 0; c < channelCount; ++c) {
            const float *y = channels[c].stretched.data() + first;
            float sum = 0;
            for (int t = 0; t < ResamplingKernel::taps; ++t)
                sum += y[t] * coefficients[t];
            outputs[c][offset + i] = sum;
        }
    }
}

} // namespace tivoro::pitchshift
