#include "PhaseVocoderEngine.h"

#include "HannLobe.h"
#include "PitchShiftSettings.h"
#include "SampleSafety.h"
#include "VectorMaths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA {

using namespace vectors;

namespace {

constexpr double lobeReach = PartialFitter::lobeReach;

// Upward, the band kept reaches this share of the output's rate.
constexpr double outputBand = 0.48;

// The sum of the squares of `count` floats, in eight partial sums (so that
// the loop runs in vectors) added in a fixed order.
float sumOfSquares(const float *x, int count)
{
    float partial[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int j = 0; j < 8; ++j)
            partial[j] += x[i + j] * x[i + j];
    for (; i < count; ++i)
        partial[i & 7] += x[i] * x[i];
    return ((partial[0] + partial[4]) + (partial[1] + partial[5])) + ((partial[2] + partial[6]) + (partial[3] + partial[7]));
}

// Keeping formants, the output's level follows the input's: the energies
// compared are sums over this long, and each frame moves the correction by
// this share of the (log) difference.
constexpr double levelMemorySeconds = 0.2;
constexpr double levelFollowing = 0.03;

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
    , fft(frameSize)
    , peakPicker(frameSize)
    , fitter(frameSize)
    , onsetDetector(frameSize)
    , formants(frameSize)
{
    const int bins = frameSize / 2 + 1;
    analysisWindow.resize(frameSize);
    synthesisWindow.resize(2 * static_cast<std::size_t>(frameSize));
    grainWindow.resize(2 * static_cast<std::size_t>(frameSize));
    for (int i = 0; i < frameSize; ++i)
        analysisWindow[i] = static_cast<float>(0.5 - 0.5 * std::cos(twoPi * i / frameSize));
    moveTurn.resize(bins);
    movedSpectrum.resize(bins);
    peakTurn.resize(bins);
    driftReal.resize(bins);
    driftImag.resize(bins);
    peakGain.resize(bins);
    peakColumns.resize(9 * static_cast<std::size_t>(bins));
    regionStarts.resize(bins);
    unitCircle.resize(frameSize);
    for (int m = 0; m < frameSize; ++m)
        unitCircle[m] = std::polar(1.0f, static_cast<float>(twoPi * m / frameSize));
    summedPower.assign(bins, 0.0f);
    previousSummedPower.assign(bins, 0.0f);
    referencePower.assign(bins, 0.0f);
    peaks.reserve(bins + 3);
    outputTurn.assign(bins, std::complex<float>{});
    synthesisSpectrum.assign(frameSize + 1, std::complex<float>{});
    tailShare.assign(bins, 1.0f);
    coefficients.resize(static_cast<std::size_t>(ResamplingKernel::taps) * outputBatch);
    batchStart.resize(outputBatch);
    updateGeometry();
}

PhaseVocoderEngine::~PhaseVocoderEngine() = default;

void PhaseVocoderEngine::configure(int count, int, int, bool)
{
    channelCount = std::max(count, 0);
    updateGeometry();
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
    formants.setBase(baseFrequency);
}

namespace {

// Where the synthesis window starts sounding in a frame of n samples at
// frequency factor r, and how many samples of the frame before it are
// silent: for downward shifts the window is r times shorter, in the
// frame's middle; its first eighth is silent in any case.
double windowLead(double n, double r)
{
    return (n - n * std::min(1.0, r)) / 2;
}

int silentHeadFor(int n, double r)
{
    return std::max(n / 8, static_cast<int>(std::ceil(windowLead(n, r))));
}

// Downward the stretched signal is made at twice its rate.
int oversamplingFor(double r)
{
    return r < 1 ? 2 : 1;
}

// The least lag at which every output sample, read when its input
// arrives, finds the stretched signal final up to the resampler's half
// width past its read position, with a frame's steps all run when its
// last input sample is in: half a frame on the input side, half a frame
// stretched on the output side and the resampler's half width, less the
// silent head (over r), which no later frame adds to.
int lagNeeded(int n, double r)
{
    const double half = static_cast<double>(ResamplingKernel::halfWidth) / oversamplingFor(r);
    return static_cast<int>(std::ceil(n / 2.0 + n / (2 * r) + half / r - silentHeadFor(n, r) / r)) + 3;
}

} // namespace

void PhaseVocoderEngine::updateGeometry()
{
    const double n = frameSize;
    // A quarter frame between analysed frames, and r times that between
    // synthesised ones; beyond an octave up less, so that synthesised
    // frames still overlap by half.
    analysisHop = std::max(1, std::min(frameSize / 4, static_cast<int>(std::floor(n / (2 * ratio)))));
    // Downward the stretched signal is synthesised at twice its rate (its
    // frames' spectra padded to a transform twice as long): the resampler,
    // whose band is 0.42 of the rate it reads, then keeps everything up to
    // the stretched signal's own half rate, and the output's band reaches
    // r times the output's half rate, as a true shift would.
    oversampling = oversamplingFor(ratio);
    grainSize = oversampling * frameSize;
    if (oversampling > 1 && (!synthesisFft || synthesisFft->size() != grainSize))
        synthesisFft = std::make_unique<RealFft>(grainSize);
    // The synthesis window: a Hann window r times as long as the frame for
    // downward shifts (so that the resampler, reading r times slower, makes
    // it as long as the frame: an onset is then smeared over no more time
    // than going in), the frame's own otherwise; its first eighth silent in
    // any case. Where it was not silent, its weight there was at most 1.5 %
    // of the windows' sum, and the division by the sum keeps the
    // overlap-add exact.
    const double length = n * std::min(1.0, ratio);
    const double lead = windowLead(n, ratio);
    silentHead = silentHeadFor(frameSize, ratio);
    for (int i = 0; i < grainSize; ++i) {
        const double at = static_cast<double>(i) / oversampling;
        const double v = at - lead;
        const double w = at < silentHead || v < 0 || v >= length ? 0.0 : 0.5 - 0.5 * std::cos(twoPi * v / length);
        grainWindow[i] = static_cast<float>(w * (0.5 - 0.5 * std::cos(twoPi * at / n)));
        // The inverse transform scales by the frame size (the longer one
        // too: its samples between the frame's are the frame's own
        // interpolated).
        synthesisWindow[i] = static_cast<float>(w / n);
    }
    // The lag is the same at every shift (a host that changes key with a
    // new handle keeps its timeline): the largest that any shift within
    // the library's range needs, and a sixteenth of a frame more.
    int constant = 0;
    for (double semitones = -PitchShiftSettings::maxSemitones; semitones <= PitchShiftSettings::maxSemitones; semitones += 0.125)
        constant = std::max(constant, lagNeeded(frameSize, frequencyFactor(static_cast<float>(semitones))));
    latency = std::max(constant + frameSize / 16, lagNeeded(frameSize, ratio));
    // What a shift does not need of it is used to finish a frame later:
    // its steps are spread over that time, at most one analysis hop so
    // that frames do not queue up.
    spread = std::clamp(latency - lagNeeded(frameSize, ratio), 0, analysisHop);
    // Enough silence in front that the first read position has the
    // resampler's whole width in the stretched signal.
    const double half = static_cast<double>(ResamplingKernel::halfWidth) / oversampling;
    prePad = latency + static_cast<long long>(std::ceil((half + n / 2) / ratio));
    // Frame centres map as stretched = ratio * stream + n/2 (1 - ratio) (at
    // the stretched signal's own rate); output sample i carries stream
    // sample i - latency.
    readStep = oversampling * ratio;
    readOffset = oversampling * (ratio * static_cast<double>(prePad - latency) + n / 2 * (1 - ratio));
    // The kernel reproduces the stretched signal up to its band; reading r
    // times faster then folds over only what lies above the output's own
    // half rate. Upward the band therefore reaches close to the output's
    // half rate (0.48 of its rate, above which the synthesis window's lobes
    // would fold back), not just to the kernel's band over r: a shift an
    // octave up keeps the input's top octave that a hi-hat lives in.
    // Downward, at twice the rate, the kernel passes every bin; and with no
    // shift at all it reads whole samples, where its taps are a single 1.
    if (oversampling > 1 || ratio == 1)
        bandBins = frameSize / 2;
    else
        bandBins = static_cast<int>(std::floor(std::min<double>(ResamplingKernel::band, outputBand / ratio) * n));
    clusterBins = static_cast<int>(5000.0 / sampleRate * n);
    // A frame's reach and a few frames more: the buffers are moved down
    // (what is still needed, to their start) every several frames.
    inputCapacity = 4 * frameSize + 2 * analysisHop + spread + 64;
    stretchedCapacity = static_cast<int>(std::ceil(readStep * (latency + 2 * analysisHop + spread))) + 4 * grainSize + 64;
}

long long PhaseVocoderEngine::grainStart(long long frame) const
{
    return oversampling * synthesisStart(frame);
}

long long PhaseVocoderEngine::analysisStart(long long frame) const
{
    return frame * analysisHop;
}

long long PhaseVocoderEngine::synthesisStart(long long frame) const
{
    return std::llround(ratio * static_cast<double>(frame * analysisHop));
}

long long PhaseVocoderEngine::stepDue(long long frame, int step) const
{
    // Each channel's analysis, the shared step, each channel's synthesis,
    // evenly over the spread; the last one when the frame is needed.
    const int steps = 2 * channelCount + 1;
    return analysisStart(frame) + frameSize + static_cast<long long>(spread) * (step + 1) / steps;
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
        channel.spectrum.assign(bins, {});
        channel.previousSpectrum.assign(bins, {});
        channel.moved.assign(bins, {});
    }
    fitter.start(channelCount);
    spectra.assign(channelCount, nullptr);
    channelInputs.assign(channelCount, nullptr);
    std::fill(outputTurn.begin(), outputTurn.end(), std::complex<float>{});
    std::fill(summedPower.begin(), summedPower.end(), 0.0f);
    std::fill(previousSummedPower.begin(), previousSummedPower.end(), 0.0f);
    std::fill(referencePower.begin(), referencePower.end(), 0.0f);
    windowSum.assign(stretchedCapacity, 0.0f);
    // Frames that see nothing but the silent pad give silence and leave the
    // state as it is: the first frame run is the first to reach the stream.
    // Their windows still count in the sum that the overlap-add is divided
    // by.
    nextFrame = 0;
    while (analysisStart(nextFrame) + frameSize <= prePad)
        ++nextFrame;
    nextStep = 0;
    inputBase = std::min(analysisStart(nextFrame), prePad);
    available = prePad;
    stretchedBase = static_cast<long long>(std::floor(readOffset)) - ResamplingKernel::halfWidth + 1;
    finalUpTo = stretchedBase;
    for (long long frame = nextFrame - 1; frame >= 0 && grainStart(frame) + grainSize > stretchedBase; --frame)
        addWindowSum(frame);
    outputPosition = 0;
    attack = false;
    onsetDetector.start(inputBase, ratio < 1);
    carriedOnset = -1;
    wentEnergy = 0;
    heardEnergy = 0;
    bandPower = 0;
    abovePower = 0;
    levelCorrection = 1;
    energyMemory = std::exp(-analysisHop / (levelMemorySeconds * sampleRate));
    started = true;
}

void PhaseVocoderEngine::process(const float *const *inputs, int inputSamples, float *const *outputs, int outputSamples)
{
    if (!started)
        start();
    const int frames = channelCount > 0 ? std::min(inputSamples, outputSamples) : 0;
    // The output is read out in as few batches as the buffers allow: each
    // sample once the steps due with its input have run, at the latest
    // before the next step that moves the stretched buffers.
    int emitted = 0;
    for (int done = 0; done < frames;) {
        // Up to the next step that falls due, at most a hop at a time.
        const long long due = stepDue(nextFrame, nextStep);
        const int take = static_cast<int>(std::clamp<long long>(due - available, 1, std::min(frames - done, analysisHop)));
        if (available + take - inputBase > inputCapacity) {
            // Keep what the frame being worked on still reads.
            const long long keep = analysisStart(nextFrame);
            const long long shift = std::min(keep, available) - inputBase;
            for (auto &channel : channels)
                std::memmove(channel.input.data(), channel.input.data() + shift,
                             sizeof(float) * static_cast<std::size_t>(available - inputBase - shift));
            inputBase += shift;
        }
        takeInput(inputs, done, take);
        available += take;
        runDueSteps(outputs, emitted, done);
        done += take;
    }
    emitOutput(outputs, emitted, frames - emitted);
    for (int c = 0; c < channelCount; ++c)
        std::fill(outputs[c] + frames, outputs[c] + outputSamples, 0.0f);
}

TIVORO_PER_FRAME void PhaseVocoderEngine::takeInput(const float *const *inputs, int offset, int count)
{
    for (int c = 0; c < channelCount; ++c)
        sanitise(inputs[c] + offset, channels[c].input.data() + (available - inputBase), count);
}

void PhaseVocoderEngine::runDueSteps(float *const *outputs, int &emitted, int ready)
{
    const int steps = 2 * channelCount + 1;
    while (stepDue(nextFrame, nextStep) <= available) {
        if (nextStep == channelCount && emitted < ready) {
            // The shared step makes room in the stretched buffers, dropping
            // what has been read: everything due is read out first.
            emitOutput(outputs, emitted, ready - emitted);
            emitted = ready;
        }
        runStep(nextFrame, nextStep);
        if (++nextStep == steps) {
            nextStep = 0;
            ++nextFrame;
        }
    }
}

void PhaseVocoderEngine::runStep(long long frame, int step)
{
    if (step < channelCount)
        analyse(channels[step], frame);
    else if (step == channelCount)
        shareFrame(frame);
    else
        synthesise(channels[step - channelCount - 1], frame);
    if (step == 2 * channelCount)
        finishFrame(frame);
}

TIVORO_PER_FRAME void PhaseVocoderEngine::analyse(Channel &channel, long long frame)
{
    // A channel's own work: its spectrum, and its power into the sum that
    // the frame's peaks are found in.
    const int n = frameSize;
    const int bins = n / 2 + 1;
    const float *x = channel.input.data() + (analysisStart(frame) - inputBase);
    float *t = fft.time();
    for (int i = 0; i < n; ++i)
        t[i] = x[i] * analysisWindow[i];
    fft.forwardInto(channel.spectrum.data());
    // Power is read up to the band's end (peaks below it, and their
    // neighbours): above, the bins are dropped anyway.
    const int used = std::min(bins, bandBins + 1);
    const std::complex<float> *s = channel.spectrum.data();
    float *power = summedPower.data();
    if (keepFormants && formants.active()) {
        // How much of the frame lies above the band kept, for the level
        // check: it cannot come out (it would fold over), and is not to be
        // made up by the rest.
        if (&channel == &channels.front())
            abovePower = 0;
        abovePower += sumOfSquares(reinterpret_cast<const float *>(s + bandBins), 2 * (bins - bandBins));
    }
    if (&channel == &channels.front()) {
        previousSummedPower.swap(summedPower);
        power = summedPower.data();
        for (int k = 0; k < used; ++k)
            power[k] = s[k].real() * s[k].real() + s[k].imag() * s[k].imag();
    } else {
        for (int k = 0; k < used; ++k)
            power[k] += s[k].real() * s[k].real() + s[k].imag() * s[k].imag();
    }
}

bool PhaseVocoderEngine::landsBeforeGrain(long long offset) const
{
    // Upward, the resampler plays a frame's grain over the middle 1/r of
    // the frame: an onset near the frame's start lands before the grain
    // sounds. Taking the input's phases afresh there would play the tail
    // after the onset unstretched, so that it died r times too fast and
    // left a hole until the frames without the onset take over; such a
    // frame keeps its phase continuity instead.
    if (ratio <= 1)
        return false;
    const double landing = frameSize / 2.0 + ratio * (static_cast<double>(offset) - frameSize / 2.0);
    return landing < silentHead;
}

void PhaseVocoderEngine::shareFrame(long long frame)
{
    const int n = frameSize;
    const int bins = n / 2 + 1;
    const long long begin = analysisStart(frame);
    // This step runs once the input has reached its due point, past the
    // frame's end: onsets up to there are told, so that one near the
    // frame's end is known to it too.
    for (int c = 0; c < channelCount; ++c)
        channelInputs[c] = channels[c].input.data();
    onsetDetector.advance(channelInputs.data(), channelCount, inputBase, stepDue(frame, channelCount));
    // The strongest onset inside the frame, if any. Every frame that holds
    // it resets the bins that rose since the last frame before it (the
    // onset's own), taking the input's phases moved by a phase slope so
    // that the onset lands where the resampler will read it: it then comes
    // out sharp, on time, with nothing before it, wherever it sits in the
    // frame, and the steady sounds around it keep their continuity.
    attack = false;
    tail = false;
    const OnsetDetector::Onset *strongest = onsetDetector.strongestWithin(begin, begin + n);
    keepFrom = 0;
    keepTo = n;
    if (strongest && strongest->at != carriedOnset) {
        // The previous frame is the last without it.
        carriedOnset = strongest->at;
        referencePower = previousSummedPower;
    }
    if (strongest && landsBeforeGrain(strongest->at - begin)) {
        // Upward, a frame whose onset lands before its grain sounds plays
        // only what follows the onset: taking the input's phases afresh
        // would play that tail unstretched (r times too short, a hole
        // until the frames without the onset take over). The onset's bins
        // keep their phase continuity instead and take the level of the
        // frame without the onset's first block, so that a click leaves no
        // echo behind it.
        tail = true;
        keepFrom = static_cast<int>(strongest->at - begin) + onsetDetector.block();
    } else if (strongest) {
        attack = true;
        // Content at `offset` from the frame's middle belongs at ratio *
        // offset.
        const double offset = static_cast<double>(strongest->at - begin) - n / 2.0;
        const double move = (ratio - 1) * offset;
        attackMove = move;
        const std::complex<double> step = std::polar(1.0, -twoPi * move / n);
        std::complex<double> turn = 1;
        for (int k = 0; k < bins; ++k, turn *= step)
            moveTurn[k] = std::complex<float>(turn);
        // The move is circular: what it pushes past one end of the frame
        // comes round at the other. Where that would sound, the onset's bins
        // are taken from the part of the frame that stays inside. Downward
        // it never does: the synthesis window is silent wherever the move
        // reaches round to.
        const int wrapped = static_cast<int>(std::ceil(std::abs(move)));
        if (move > silentHead)
            keepTo = n - wrapped;
        else if (move < -n / 16.0 && ratio > 1)
            keepFrom = wrapped;
    }
    peakPicker.find(summedPower.data(), std::min(bandBins, frameSize / 2), peaks);
    for (int c = 0; c < channelCount; ++c)
        spectra[c] = channels[c].spectrum.data();
    fitter.fit(peaks, summedPower.data(), spectra.data(), channelCount, bandBins, clusterBins);
    if (keepFormants && formants.active())
        formants.compute(summedPower.data(), peaks, bandBins, ratio, attack);
    if ((attack || tail) && (keepFrom > 0 || keepTo < n)) {
        // The onset's bins from the part of the frame that stays inside it.
        for (auto &channel : channels) {
            const float *x = channel.input.data() + (begin - inputBase);
            float *t = fft.time();
            for (int i = 0; i < n; ++i)
                t[i] = i >= keepFrom && i < keepTo ? x[i] * analysisWindow[i] : 0.0f;
            fft.forwardInto(channel.moved.data());
        }
    }
    const int hop = static_cast<int>(synthesisStart(frame) - synthesisStart(frame - 1));
    turnPeaks(hop);
    turnPartials(hop);
    if (tail) {
        // The onset's bins keep their turn, at the level of what follows
        // the onset's first block, over all channels.
        const float *power = summedPower.data();
        const float *before = referencePower.data();
        for (int j = 0; j < bandBins; ++j) {
            float rest = 0;
            for (const auto &channel : channels)
                rest += std::norm(channel.moved[j]);
            tailShare[j] = power[j] > 2 * before[j] && rest < power[j] ? std::sqrt(rest / power[j]) : 1.0f;
        }
    }
    makeRoomForGrain(frame);
}

TIVORO_PER_FRAME void PhaseVocoderEngine::turnPeaks(int hop)
{
    // Each peak's phase advances by its frequency times the synthesis hop:
    // its deviation from the bin's own frequency is measured against the
    // previous frame, and the advance is turned on from the turn the bin
    // had on output in the previous frame. The bins of its region turn with
    // it (identity phase locking). With several channels the peak's
    // advance is that of their bins together (each channel's change since
    // the previous frame, weighted by its level), and every channel's bins
    // take the same turn: whatever lies between the channels (a level, a
    // delay, sources panned apart that share a bin) stays as it was.
    // Phases are handled as unit phasors: a single arc tangent per peak.
    const int n = frameSize;
    const int bins = n / 2 + 1;
    const int gap = analysisHop;
    const bool keptFormants = keepFormants && formants.active();
    const std::size_t count = peaks.size();
    float *column = peakColumns.data();
    const std::size_t stride = bins;
    float *xReal = column, *xImag = column + stride;
    float *lastReal = column + 2 * stride, *lastImag = column + 3 * stride;
    float *hopReal = column + 4 * stride, *hopImag = column + 5 * stride;
    float *rotorReal = column + 6 * stride, *rotorImag = column + 7 * stride;
    float *changePower = column + 8 * stride;
    std::fill(xReal, xReal + count, 0.0f);
    std::fill(xImag, xImag + count, 0.0f);
    for (const auto &channel : channels) {
        const std::complex<float> *current = channel.spectrum.data();
        const std::complex<float> *previous = channel.previousSpectrum.data();
        for (std::size_t i = 0; i < count; ++i) {
            const int k = peaks[i];
            const std::complex<float> change = times(current[k], std::conj(previous[k]));
            xReal[i] += change.real();
            xImag[i] += change.imag();
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const int k = peaks[i];
        // The turn since the previous frame, less the bin's own.
        const std::complex<float> drift = times({xReal[i], xImag[i]}, std::conj(unitCircle[(static_cast<long long>(k) * gap) & (n - 1)]));
        driftReal[i] = drift.real();
        driftImag[i] = drift.imag();
        changePower[i] = xReal[i] * xReal[i] + xImag[i] * xImag[i];
        lastReal[i] = outputTurn[k].real();
        lastImag[i] = outputTurn[k].imag();
        const std::complex<float> bin = unitCircle[(static_cast<long long>(k) * hop) & (n - 1)];
        hopReal[i] = bin.real();
        hopImag[i] = bin.imag();
        peakGain[i] = keptFormants ? formants.gains()[k] : 1.0f;
    }
    // The regions: from the quietest bin between two peaks to the next
    // (the last one up to the band's end: above it the bins are dropped).
    int regionStart = 0;
    for (std::size_t i = 0; i < count; ++i) {
        regionStarts[i] = regionStart;
        regionStart = i + 1 < count ? regionEndAfter(i) : bandBins;
    }
    bandPower = 0;
    if (keptFormants && count > 0)
        keepLevel();
    const float scale = static_cast<float>(hop) / static_cast<float>(gap);
    for (std::size_t i = 0; i < count; ++i)
        fastSinCos(fastAtan2(driftImag[i], driftReal[i]) * scale, driftImag[i], driftReal[i]);
    peakTurns(xReal, xImag, lastReal, lastImag, hopReal, hopImag, driftReal.data(), driftImag.data(), changePower,
              peakGain.data(), reinterpret_cast<float *>(peakTurn.data()), rotorReal, rotorImag, static_cast<int>(count));
    // Each bin's turn for the next frame.
    for (std::size_t i = 0; i < count; ++i) {
        const int regionEnd = i + 1 < count ? regionStarts[i + 1] : bandBins;
        std::fill(outputTurn.begin() + regionStarts[i], outputTurn.begin() + regionEnd, peakTurn[i]);
    }
    if (count == 0)
        std::fill(outputTurn.begin(), outputTurn.begin() + bandBins, std::complex<float>{});
    if (attack) {
        // The onset's bins take the channels' own moved values: their turn
        // is summed as the channels are synthesised.
        const float *power = summedPower.data();
        const float *before = referencePower.data();
        for (int j = 0; j < bandBins; ++j)
            if (power[j] > 2 * before[j])
                outputTurn[j] = {};
    }
}

void PhaseVocoderEngine::turnPartials(int hop)
{
    // Each fitted partial's phase advances by its own frequency, measured
    // from its amplitudes' turn since the previous frame, over all
    // channels (where it was fitted too; otherwise it keeps its peak's
    // turn).
    const int n = frameSize;
    std::vector<Partial> &partials = fitter.partials();
    const float *power = summedPower.data();
    const float *before = referencePower.data();
    const std::vector<Partial> &earlier = fitter.previous();
    std::size_t match = 0;
    for (std::size_t index = 0; index < partials.size(); ++index) {
        Partial &partial = partials[index];
        while (match + 1 < earlier.size() && earlier[match + 1].bin <= partial.bin)
            ++match;
        std::size_t previous = earlier.size();
        for (std::size_t m = match; m < std::min(match + 2, earlier.size()); ++m)
            if (std::abs(earlier[m].bin - partial.bin) < 0.5
                && (previous == earlier.size() || std::abs(earlier[m].bin - partial.bin) < std::abs(earlier[previous].bin - partial.bin)))
                previous = m;
        if (attack && power[peaks[partial.peak]] > 2 * before[peaks[partial.peak]]) {
            partial.turn = -twoPi * partial.bin * attackMove / n;
        } else if (previous < earlier.size()) {
            std::complex<double> change = 0;
            for (int c = 0; c < channelCount; ++c)
                change += std::complex<double>(fitter.amplitude(index, c)) * std::conj(std::complex<double>(fitter.previousAmplitude(previous, c)));
            const double measured = std::arg(change);
            const double middle = 0.5 * (partial.bin + earlier[previous].bin);
            const double expected = twoPi * middle * analysisHop / n;
            const double deviation = std::remainder(measured - expected, twoPi);
            const double frequency = twoPi * middle / n + deviation / analysisHop;
            partial.turn = std::remainder(earlier[previous].turn - measured + frequency * hop, twoPi);
        } else {
            partial.turn = std::arg(std::complex<double>(peakTurn[partial.peak]));
        }
        peakTurn[partial.peak] = std::polar(1.0f, static_cast<float>(partial.turn));
    }
    // The clusters' bins mix their partials' turns: theirs is summed as the
    // channels are synthesised.
    for (std::size_t first = 0; first < partials.size();) {
        const std::size_t last = fitter.clusterEnd(first);
        const int from = regionStarts[partials[first].peak];
        const int lastPeak = partials[last - 1].peak;
        const int to = lastPeak + 1 < static_cast<int>(peaks.size()) ? regionStarts[lastPeak + 1] : bandBins;
        std::fill(outputTurn.begin() + from, outputTurn.begin() + to, std::complex<float>{});
        first = last;
    }
}

void PhaseVocoderEngine::keepLevel()
{
    // The envelope's gains move each partial to the level the envelope has
    // where it lands; a voice shifted up then has fewer partials under each
    // resonance, and came out 3 to 6 dB quieter an octave up (and louder
    // down). The frame's gains are scaled together so that its power stays
    // what it was (within 12 dB either way): the balance between its
    // partials is the envelope's, the level the input's.
    const float *power = summedPower.data();
    const std::size_t count = peaks.size();
    double in = 0;
    double out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int regionEnd = i + 1 < count ? regionStarts[i + 1] : bandBins;
        double region = 0;
        for (int k = regionStarts[i]; k < regionEnd; ++k)
            region += power[k];
        in += region;
        out += region * peakGain[i] * peakGain[i];
    }
    bandPower = in;
    if (!(in > 0) || !(out > 0))
        return;
    const float factor = static_cast<float>(std::clamp(std::sqrt(in / out), 0.25, 4.0)) * levelCorrection;
    for (std::size_t i = 0; i < count; ++i)
        peakGain[i] *= factor;
    if (attack)
        for (int j = 0; j < bandBins; ++j)
            formants.onsetGains()[j] *= factor;
}

TIVORO_PER_FRAME void PhaseVocoderEngine::synthesise(Channel &channel, long long frame)
{
    const int n = frameSize;
    const int bins = n / 2 + 1;
    const std::complex<float> *current = channel.spectrum.data();
    const bool keptFormants = keepFormants && formants.active();
    const std::complex<float> *moved = (attack || tail) && (keepFrom > 0 || keepTo < n) ? channel.moved.data() : current;
    std::complex<float> *out = synthesisSpectrum.data();
    const std::size_t count = peaks.size();
    if (count == 0) {
        std::fill(out, out + bins, std::complex<float>{});
    } else {
        const float *power = summedPower.data();
        const float *before = referencePower.data();
        const float *rotorReal = peakColumns.data() + 6 * static_cast<std::size_t>(bins);
        const float *rotorImag = peakColumns.data() + 7 * static_cast<std::size_t>(bins);
        for (std::size_t i = 0; i < count; ++i) {
            const int regionEnd = i + 1 < count ? regionStarts[i + 1] : bandBins;
            rotate(current + regionStarts[i], {rotorReal[i], rotorImag[i]}, out + regionStarts[i], regionEnd - regionStarts[i]);
        }
        if (attack) {
            // The onset's bins (twice as strong as before it, or more)
            // start afresh, moved into place. Keeping formants, each takes
            // a smooth envelope's gain at its own frequency: gains that
            // stepped from region to region would spread the onset over the
            // whole frame, before it too.
            resetRisenBins(power, before, keptFormants ? formants.onsetGains().data() : nullptr, moved, moveTurn.data(), out, bandBins);
            for (int j = 0; j < bandBins; ++j)
                if (power[j] > 2 * before[j])
                    outputTurn[j] += times(out[j], std::conj(current[j]));
        }
        synthesiseClusters(channel, out, moved);
        if (tail)
            for (int j = 0; j < bandBins; ++j)
                out[j] *= tailShare[j];
    }

    // Above the band the resampler would fold frequencies over.
    std::fill(out + bandBins, out + bins, std::complex<float>{});

    channel.previousSpectrum.swap(channel.spectrum);
    RealFft &transform = oversampling > 1 ? *synthesisFft : fft;
    if (oversampling > 1)
        std::fill(out + bins, out + grainSize / 2 + 1, std::complex<float>{});
    transform.inverseFrom(out);
    const long long begin = grainStart(frame) - stretchedBase;
    const int from = static_cast<int>(std::max<long long>(0, -begin));
    addProducts(channel.stretched.data() + begin + from, transform.time() + from, synthesisWindow.data() + from, grainSize - from);
}

TIVORO_PER_FRAME void PhaseVocoderEngine::synthesiseClusters(const Channel &channel, std::complex<float> *out, const std::complex<float> *moved)
{
    // The bins of a cluster get each partial's lobe (at this channel's
    // amplitude) turned by its own turn, and what the lobes leave over
    // turned with the partial whose region it is.
    const std::vector<Partial> &partials = fitter.partials();
    const int own = static_cast<int>(&channel - channels.data());
    const std::complex<float> *x = channel.spectrum.data();
    const float *power = summedPower.data();
    const float *before = referencePower.data();
    for (std::size_t first = 0; first < partials.size();) {
        const std::size_t last = fitter.clusterEnd(first);
        const int from = regionStarts[partials[first].peak];
        const int lastPeak = partials[last - 1].peak;
        const int to = lastPeak + 1 < static_cast<int>(peaks.size()) ? regionStarts[lastPeak + 1] : bandBins;
        std::size_t owner = first;
        for (int k = from; k < to; ++k) {
            while (owner + 1 < last && k >= regionStarts[partials[owner + 1].peak])
                ++owner;
            std::complex<float> model = 0;
            std::complex<float> turned = 0;
            for (std::size_t j = first; j < last; ++j) {
                const double distance = k - partials[j].bin;
                if (std::abs(distance) >= lobeReach)
                    continue;
                const std::complex<float> lobe = fitter.amplitude(j, own) * static_cast<float>(hann::lobeAt(k, partials[j].bin, partials[j].sine));
                model += lobe;
                turned += times(lobe, peakTurn[partials[j].peak]) * peakGain[partials[j].peak];
            }
            const int ownerPeak = partials[owner].peak;
            out[k] = turned + times(x[k] - model, peakTurn[ownerPeak]) * peakGain[ownerPeak];
            if (attack && power[k] > 2 * before[k])
                out[k] = times(moved[k], moveTurn[k]) * peakGain[ownerPeak];
            outputTurn[k] += times(out[k], std::conj(x[k]));
        }
        first = last;
    }
}

void PhaseVocoderEngine::addWindowSum(long long frame)
{
    const long long begin = grainStart(frame) - stretchedBase;
    const int from = static_cast<int>(std::max<long long>(0, -begin));
    const int to = static_cast<int>(std::min<long long>(grainSize, stretchedCapacity - begin));
    float *target = windowSum.data() + begin;
    for (int i = from; i < to; ++i)
        target[i] += grainWindow[i];
}

TIVORO_PER_FRAME void PhaseVocoderEngine::finishFrame(long long frame)
{
    addWindowSum(frame);
    // No later frame reaches before the next one's first sounding sample:
    // everything before it is final, and is divided by the windows' sum.
    const long long final = grainStart(frame + 1) + static_cast<long long>(oversampling) * silentHead;
    const int from = static_cast<int>(finalUpTo - stretchedBase);
    const int to = static_cast<int>(final - stretchedBase);
    // The sum is not needed again once final: it is turned into the
    // factor in place.
    float *sum = windowSum.data();
    for (int i = from; i < to; ++i)
        sum[i] = sum[i] > 1e-6f ? 1.0f / sum[i] : 0.0f;
    for (auto &channel : channels)
        scale(channel.stretched.data() + from, sum + from, to - from);
    finalUpTo = std::max(finalUpTo, final);
    if (keepFormants && formants.active())
        checkLevel(frame, from, to);
}

void PhaseVocoderEngine::checkLevel(long long frame, int from, int to)
{
    // What the overlap-add gives against what went in over the same time:
    // the frames' gains keep each frame's power, but where phases are not
    // a partial's (noise, a dense mix), the overlapping frames no longer
    // add up in phase and the sum comes out quieter, by up to a dB an
    // octave down. The correction of the frames' gains follows the ratio
    // of the two (over the last fifth of a second) slowly, so that over
    // time the output keeps the input's level (within 3 dB either way):
    // set from the ratio at once, it took the quiet noise's shortfall over
    // to the drum hit that followed, and the mix came out louder instead.
    // On partials there is no shortfall and the correction stays 1. What
    // went in counts as far as it lies in the band kept.
    double heard = 0;
    for (const auto &channel : channels)
        heard += sumOfSquares(channel.stretched.data() + from, to - from);
    // The stream samples that the final part stands for (stretched =
    // ratio * stream + n/2 (1 - ratio), at the stretched signal's own rate).
    auto streamAt = [&](long long stretched) {
        const double own = static_cast<double>(stretched) / oversampling;
        return static_cast<long long>(std::llround((own - frameSize / 2.0 * (1 - ratio)) / ratio));
    };
    // (Within the input that the frame's last step has, whatever the calls.)
    const long long first = std::max(streamAt(stretchedBase + from), analysisStart(frame));
    const long long last = std::min(streamAt(stretchedBase + to), stepDue(frame, 2 * channelCount));
    double went = 0;
    if (last > first)
        for (const auto &channel : channels)
            went += sumOfSquares(channel.input.data() + (first - inputBase), static_cast<int>(last - first));
    heardEnergy = energyMemory * heardEnergy + heard / readStep;
    // The last frame's share in the band kept.
    const double keptShare = bandPower + abovePower > 0 ? bandPower / (bandPower + abovePower) : 1.0;
    wentEnergy = energyMemory * wentEnergy + went * keptShare;
    if (wentEnergy > 1e-9 * analysisHop && heardEnergy > 1e-12 * analysisHop) {
        const double shortfall = 0.5 * std::log(wentEnergy / heardEnergy);
        levelCorrection = static_cast<float>(std::clamp(levelCorrection * std::exp(levelFollowing * shortfall), 0.7, 1.42));
    }
}

void PhaseVocoderEngine::makeRoomForGrain(long long frame)
{
    const long long begin = grainStart(frame);
    if (begin + grainSize - stretchedBase <= stretchedCapacity)
        return;
    // Drop what the resampler has read for good.
    const double read = readOffset + readStep * static_cast<double>(outputPosition);
    const long long keep = static_cast<long long>(std::floor(read)) - ResamplingKernel::halfWidth + 1;
    const long long shift = std::clamp<long long>(keep - stretchedBase, 0, stretchedCapacity);
    const std::size_t kept = static_cast<std::size_t>(stretchedCapacity - shift);
    for (auto &channel : channels) {
        float *data = channel.stretched.data();
        std::memmove(data, data + shift, sizeof(float) * kept);
        std::fill(data + kept, data + stretchedCapacity, 0.0f);
    }
    std::memmove(windowSum.data(), windowSum.data() + shift, sizeof(float) * kept);
    std::fill(windowSum.data() + kept, windowSum.data() + stretchedCapacity, 0.0f);
    stretchedBase += shift;
}

int PhaseVocoderEngine::regionEndAfter(std::size_t index) const
{
    // The region of a peak ends at the quietest bin before the next peak.
    const int k = peaks[index];
    const float *power = summedPower.data();
    int end = k + 1;
    for (int j = k + 1; j < peaks[index + 1]; ++j)
        if (power[j] < power[end])
            end = j;
    return end;
}

TIVORO_PER_FRAME void PhaseVocoderEngine::emitOutput(float *const *outputs, int offset, int frames)
{
    // In batches: first where each output sample reads and with which taps,
    // then every channel's sums.
    constexpr int taps = ResamplingKernel::taps;
    for (int done = 0; done < frames;) {
        const int count = std::min(frames - done, outputBatch);
        for (int i = 0; i < count; ++i) {
            const double position = readOffset + readStep * static_cast<double>(outputPosition + i);
            const long long whole = static_cast<long long>(std::floor(position));
            const long long first = whole - ResamplingKernel::halfWidth + 1 - stretchedBase;
            // Never out of the final part with the latency above; silence
            // keeps the block whole.
            const bool ready = whole + ResamplingKernel::halfWidth < finalUpTo && first >= 0;
            batchStart[i] = ready ? static_cast<int>(first) : -1;
            if (ready)
                kernel.coefficients(position - static_cast<double>(whole), coefficients.data() + i * taps);
        }
        // Channels two at a time, sharing the taps' loads.
        int c = 0;
        for (; c + 2 <= channelCount; c += 2) {
            const float *first = channels[c].stretched.data();
            const float *second = channels[c + 1].stretched.data();
            float *out0 = outputs[c] + offset + done;
            float *out1 = outputs[c + 1] + offset + done;
            int i = 0;
            for (; i + 4 <= count && batchStart[i] >= 0 && batchStart[i + 3] >= 0; i += 4)
                dotProductsOfTwo(first, second, batchStart.data() + i, coefficients.data() + i * taps, out0 + i, out1 + i);
            for (; i < count; ++i) {
                out0[i] = batchStart[i] < 0 ? 0.0f : dotProduct(first + batchStart[i], coefficients.data() + i * taps);
                out1[i] = batchStart[i] < 0 ? 0.0f : dotProduct(second + batchStart[i], coefficients.data() + i * taps);
            }
        }
        for (; c < channelCount; ++c) {
            const float *stretched = channels[c].stretched.data();
            float *out = outputs[c] + offset + done;
            int i = 0;
            for (; i + 4 <= count && batchStart[i] >= 0 && batchStart[i + 3] >= 0; i += 4)
                dotProducts(stretched, batchStart.data() + i, coefficients.data() + i * taps, out + i);
            for (; i < count; ++i)
                out[i] = batchStart[i] < 0 ? 0.0f : dotProduct(stretched + batchStart[i], coefficients.data() + i * taps);
        }
        outputPosition += count;
        done += count;
    }
}

} // namespace tivoro::pitchshift::inline TIVORO_VOCODER_ISA
