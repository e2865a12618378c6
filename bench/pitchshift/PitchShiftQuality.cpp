/*
 * Measures how well a pitch shifter does its job by sending synthetic signals of known content
 * through it and comparing the output with what the arithmetic or the input predicts. The quality
 * tests build their signal in memory, pass it to shift(), and read the output later than the input
 * by the latency that shift() brings back with it. Private helpers supply the test mixes, spectra,
 * onset figures and filters that several tests share. Noise comes from generators with fixed
 * seeds, so engines and settings are judged on the same material. The timing test drives the
 * shifter itself, because it needs a clock reading around each block. One cache of reference mixes
 * outlives a call.
 */
#include "PitchShiftQuality.h"

#include "PitchShiftSettings.h"
#include "PitchShifter.h"
#include "SignalAnalysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <complex>
#include <ctime>
#include <limits>
#include <numbers>
#include <random>

namespace PitchShiftQuality {

namespace {

using tivoro::pitchshift::PitchShifter;
using tivoro::pitchshift::PitchShiftSettings;
constexpr double pi = std::numbers::pi;

// What one pass gives back: the output per channel, as long as the input and not moved to make up
// for the delay. Input sample i is to be looked for near output sample i + latency, and the last
// `latency` input samples have no counterpart, since nothing is fed in after the signal ends.
struct Run {
    std::vector<std::vector<float>> output;
    int latency = 0;
};

// Needs at least one channel, and no channel shorter than the first, whose length sets the frame
// count for them all.
Run shift(const EngineFactory &factory, double rate, double semitones, bool keepFormants,
          const std::vector<std::vector<float>> &input)
{
    const int channels = static_cast<int>(input.size());
    // A new shifter for each call, built around what the factory returns, so one measurement does
    // not start from the shifter left over by another.
    PitchShifter shifter(factory(rate), PitchShiftSettings::compute(channels, keepFormants, rate, semitones));
    const int frames = static_cast<int>(input[0].size());
    Run run;
    // Read once, before the first block; the measurements rely on this one figure for the whole
    // run.
    run.latency = shifter.latency();
    run.output.assign(channels, std::vector<float>(frames));
    std::vector<const float *> in(channels);
    std::vector<float *> out(channels);
    // Blocks of 1,024 with a shorter one at the end: 110,250 frames make 107 full blocks (109,568
    // frames) and a last one of 682. The pointers are set afresh for each block because they carry
    // the position.
    for (int position = 0; position < frames; position += 1024) {
        const int n = std::min(1024, frames - position);
        for (int c = 0; c < channels; ++c) {
            in[c] = input[c].data() + position;
            out[c] = run.output[c].data() + position;
        }
        shifter.process(in.data(), out.data(), n);
    }
    return run;
}

// Power spectrum of `length` samples from `begin` under a 4-term
// Blackman-Harris window (side lobes below -92 dB), in double precision.
std::vector<double> spectrum(const std::vector<float> &signal, int begin, int length, int maxBin)
{
    // The caller must make sure that begin + length stays within the signal and that maxBin is at
    // most length / 2 + 1, the number of bins a real transform yields. FFTW's planner is not
    // thread-safe, so two spectra must not be set up at the same time.
    double *time = fftw_alloc_real(length);
    fftw_complex *bins = fftw_alloc_complex(length / 2 + 1);
    // Planned before the samples are written: with a measuring flag in place of FFTW_ESTIMATE,
    // planning would overwrite the arrays.
    fftw_plan plan = fftw_plan_dft_r2c_1d(length, time, bins, FFTW_ESTIMATE);
    for (int i = 0; i < length; ++i) {
        const double x = 2 * pi * i / length;
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        time[i] = w * signal[begin + i];
    }
    fftw_execute(plan);
    // Raw squared magnitudes, not divided by the length or the window's gain. Callers compare
    // values from transforms of equal length, or scale them on their own.
    std::vector<double> power(maxBin);
    for (int k = 0; k < maxBin; ++k)
        power[k] = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
    fftw_destroy_plan(plan);
    fftw_free(time);
    fftw_free(bins);
    return power;
}

// Envelope of |x| smoothed over 0.5 ms, for onsets.
std::vector<double> envelopeOf(const std::vector<float> &signal, double rate)
{
    // The share of the old value kept per sample. At 44,100 Hz the time constant is 22.05 samples,
    // so a = exp(-1 / 22.05), about 0.956. The new sample gets 1 - a, so a constant level settles
    // at its own value.
    const double a = std::exp(-1 / (0.0005 * rate));
    std::vector<double> env(signal.size());
    double e = 0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        e = a * e + (1 - a) * std::abs(signal[i]);
        env[i] = e;
    }
    return env;
}

// Averages two figures over the onsets: the energy in the 20 ms before each one relative to the 20
// ms after it, in dB (the lower, the less sound comes early), and the envelope's rise time in ms.
// Onsets are given in input samples and moved by the latency here. At least one must lie 20 ms
// inside the output at both ends, because the sums are divided by the number counted.
Transients onsets(const std::vector<float> &output, const std::vector<int> &onsetsIn, int latency, double rate)
{
    const std::vector<double> env = envelopeOf(output, rate);
    const int window = static_cast<int>(0.02 * rate);
    double preEcho = 0;
    double rise = 0;
    int counted = 0;
    for (int onset : onsetsIn) {
        const int at = onset + latency;
        // An onset whose windows would reach outside the output is left out of both the sums and
        // the count, so it does not pull the means.
        if (at - window < 0 || at + window >= static_cast<int>(output.size()))
            continue;
        double before = 0;
        double after = 0;
        for (int i = at - window; i < at; ++i)
            before += double(output[i]) * output[i];
        for (int i = at; i < at + window; ++i)
            after += double(output[i]) * output[i];
        // The dB values are averaged rather than the energies, so a loud hit weighs no more than a
        // quiet one. Energies of 0.01 before and 1 after give -20 dB. The tiny constant keeps the
        // logarithm finite when a side is silent; silence on both sides reads as 0 dB.
        preEcho += 10 * std::log10((before + 1e-20) / (after + 1e-20));
        // Rise: from 10 % to 90 % of the envelope's peak within 20 ms of
        // the onset, searched from 20 ms before it.
        double peak = 0;
        // Stays at the onset if the envelope is zero throughout; both searches below then stop at
        // once and the rise is 0.
        int peakAt = at;
        for (int i = at - window; i < at + window; ++i)
            if (env[i] > peak) {
                peak = env[i];
                peakAt = i;
            }
        // Searched backwards from the peak, so this finds the last time the envelope climbs
        // through 10 %. A separate earlier bump does not lengthen the rise, and an envelope that
        // stays above 10 % stops the search at the window's start.
        int low = peakAt;
        while (low > at - window && env[low] > 0.1 * peak)
            --low;
        // Forwards from the 10 % point to the first sample at 90 %, at the latest the peak itself,
        // so high - low cannot be negative. A climb of 44 samples at 44,100 Hz counts as about 1
        // ms.
        int high = low;
        while (high < peakAt && env[high] < 0.9 * peak)
            ++high;
        rise += (high - low) / rate * 1000;
        ++counted;
    }
    return {preEcho / counted, rise / counted};
}

// One peak of a vowel's spectrum, centre and width both in Hz.
struct Resonance {
    double frequency;
    double bandwidth;
};

// Two-pole resonators in a row, as a vocal tract shapes a source.
void filterThrough(std::vector<double> &signal, const std::vector<Resonance> &resonances, double rate)
{
    for (const auto &r : resonances) {
        // Radius and angle of the pole pair: the bandwidth sets how fast the resonator rings out,
        // the frequency how fast it turns. 90 Hz at 44,100 Hz gives exp(-pi * 90 / 44100), about
        // 0.9936. With a positive bandwidth the radius stays below one, so the ringing dies away.
        const double radius = std::exp(-pi * r.bandwidth / rate);
        const double a1 = 2 * radius * std::cos(2 * pi * r.frequency / rate);
        const double a2 = -radius * radius;
        // Each resonator starts from rest and works in place, so the next one filters its result.
        // The gain is not evened out, which is why callers set the level afterwards with
        // scaledToPeak.
        double y1 = 0;
        double y2 = 0;
        for (double &x : signal) {
            const double y = x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            x = y;
        }
    }
}

// The magnitude that filterThrough's chain has at one frequency, from the transfer function 1 / (1
// - a1 / z - a2 / z²) of each resonator. It has to use the same radius and angle as the recursion
// there, or expected and actual envelopes drift apart.
double responseOf(const std::vector<Resonance> &resonances, double frequency, double rate)
{
    const std::complex<double> z = std::polar(1.0, 2 * pi * frequency / rate);
    std::complex<double> response = 1;
    for (const auto &r : resonances) {
        const double radius = std::exp(-pi * r.bandwidth / rate);
        response /= 1.0 - 2 * radius * std::cos(2 * pi * r.frequency / rate) / z + radius * radius / (z * z);
    }
    return std::abs(response);
}

// Scales so that the largest magnitude becomes `peak`, keeping signs: {-2, 1} at peak 0.3 becomes
// {-0.3, 0.15}. The signal needs at least one sample other than zero, since its largest magnitude
// is the divisor.
std::vector<float> scaledToPeak(const std::vector<double> &signal, double peak)
{
    double largest = 0;
    for (double v : signal)
        largest = std::max(largest, std::abs(v));
    std::vector<float> scaled(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        scaled[i] = static_cast<float>(peak * signal[i] / largest);
    return scaled;
}

// Zero at i = 0 (0.42 - 0.5 + 0.08) and one at i = length / 2. Dividing by length rather than
// length - 1 makes it the periodic form, whose next zero would be at i = length.
double blackman(int i, int length)
{
    const double x = 2 * pi * i / length;
    return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
}

// The complex amplitude of the component at `frequency` in `length`
// samples from `begin`, under a Blackman window (peak amplitude, so a
// steady sine of amplitude a gives |result| = a).
std::complex<double> componentAt(const std::vector<float> &signal, int begin, int length, double frequency, double rate)
{
    // A Fourier sum at one frequency, which need not fall on a bin of any transform.
    std::complex<double> sum = 0;
    double windowSum = 0;
    const std::complex<double> step = std::polar(1.0, -2 * pi * frequency / rate);
    // The turning phase starts from the absolute position `begin`, not from zero, so results for
    // different windows of the same signal refer to one common phase.
    std::complex<double> turn = std::polar(1.0, -2 * pi * frequency * begin / rate);
    for (int i = 0; i < length; ++i) {
        const double w = blackman(i, length);
        sum += w * static_cast<double>(signal[begin + i]) * turn;
        windowSum += w;
        turn *= step;
        // Repeated multiplication lets the length of `turn` creep away from one through rounding;
        // it is set back every 1,024 samples.
        if (i % 1024 == 1023)
            turn /= std::abs(turn);
    }
    // A real sine has half its amplitude at the negative frequency, hence the 2; dividing by the
    // window's sum takes out the window's gain.
    return 2.0 * sum / windowSum;
}

// Spectral flux: per hop, how much the log magnitudes of a 1024-point Hann
// spectrum rose since the hop before, summed over the bins; the floor at
// -60 dB below full scale keeps silence from counting.
std::vector<double> spectralFlux(const std::vector<float> &signal, int begin, int hops)
{
    const int n = 1024;
    const int hop = 256;
    double *time = fftw_alloc_real(n);
    fftw_complex *bins = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, time, bins, FFTW_ESTIMATE);
    // A full-scale sine on a bin reaches n / 4 = 256 under a Hann window, so -60 dB below it is
    // 0.256.
    const double floor = 1e-3 * n / 4;
    std::vector<double> previous(n / 2 + 1, std::log(floor));
    std::vector<double> flux;
    // The pass at h = -1 only fills `previous`. Without it the first reported value would be the
    // jump from silence to whatever is sounding at `begin`. The result has one entry for each hop
    // from 0 on.
    for (int h = -1; h < hops; ++h) {
        const int at = begin + h * hop;
        for (int i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * pi * i / n);
            const int index = at + i;
            // Positions outside the signal read as zero, so the extra hop before `begin` and
            // windows running over the end need no special case.
            time[i] = index >= 0 && index < static_cast<int>(signal.size()) ? w * signal[index] : 0.0;
        }
        fftw_execute(plan);
        double rise = 0;
        for (int k = 0; k <= n / 2; ++k) {
            // Adding the floor rather than clipping to it keeps the curve smooth. A bin going from
            // nothing to a magnitude equal to the floor rises by log 2, about 0.69, while changes
            // far below the floor hardly register.
            const double level = std::log(floor + std::hypot(bins[k][0], bins[k][1]));
            // Falls count as zero, so notes dying away do not cancel others that start in the same
            // hop.
            rise += std::max(0.0, level - previous[k]);
            previous[k] = level;
        }
        if (h >= 0)
            flux.push_back(rise);
    }
    fftw_destroy_plan(plan);
    fftw_free(time);
    fftw_free(bins);
    return flux;
}

// Pearson's correlation over the length of the shorter list: 1 for the same shape at whatever
// offset and positive scale. If either list is constant, or there is nothing to compare, the
// result is 0 instead of a division by zero.
double correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    const std::size_t n = std::min(a.size(), b.size());
    double ma = 0;
    double mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Drums (kick on every beat, snare on every second, hi-hat on every
// eighth), a plucked bass line and held chords, at 120 beats per minute.
std::vector<float> denseMixSignal(double rate, int frames, unsigned seed, std::vector<int> *onsetsOut)
{
    std::vector<double> mix(frames, 0.0);
    // The seed affects only the snare's noise and the hi-hats. Beat times and pitched parts are
    // the same for each seed, so two seeds give two related but different channels.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-1, 1);
    const double beat = 0.5;
    const double start = 0.25;
    const double bassNotes[] = {55, 55, 65.41, 49};
    // Only beats that fit whole are played: 6 s leave 5.75 s after the start, room for 11 beats of
    // 0.5 s.
    for (int b = 0; start + (b + 1) * beat <= frames / rate; ++b) {
        const int at = static_cast<int>((start + b * beat) * rate);
        // Records the beats alone, where kick and bass start together. The hi-hats between them
        // are not listed, so onset figures for this mix describe the beats.
        if (onsetsOut)
            onsetsOut->push_back(at);
        double phase = 0;
        for (int i = 0; i < static_cast<int>(0.3 * rate) && at + i < frames; ++i) {
            const double t = i / rate;
            // The kick's pitch falls from 120 Hz towards 45 Hz. The phase is summed sample by
            // sample because multiplying a changing frequency by t would give the wrong pitch
            // during the fall.
            phase += 2 * pi * (45 + 75 * std::exp(-t / 0.03)) / rate;
            const double attack = std::min(1.0, t / 0.001);
            mix[at + i] += 0.5 * attack * std::exp(-t / 0.08) * std::sin(phase);
        }
        // The snare's noise has no attack ramp, so it starts at full level within one sample.
        if (b % 2 == 1)
            for (int i = 0; i < static_cast<int>(0.25 * rate) && at + i < frames; ++i) {
                const double t = i / rate;
                mix[at + i] += 0.25 * std::exp(-t / 0.05) * noise(random) + 0.15 * std::exp(-t / 0.04) * std::sin(2 * pi * 190 * t);
            }
        const double bass = bassNotes[b % 4];
        // The note lasts one beat and is cut where the next begins. Partials at 1 / h give it a
        // sawtooth-like spectrum, and the 2 ms ramp softens the start.
        for (int i = 0; i < static_cast<int>(beat * rate) && at + i < frames; ++i) {
            const double t = i / rate;
            double v = 0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin(2 * pi * bass * h * t) / h;
            mix[at + i] += 0.12 * std::min(1.0, t / 0.002) * std::exp(-t / 0.35) * v;
        }
    }
    // The condition leaves 0.125 s after each start and a burst lasts 0.06 s, so the inner loop
    // can write without a bounds check.
    for (double t = start; t + 0.125 <= frames / rate; t += 0.125) {
        const int at = static_cast<int>(t * rate);
        double last = 0;
        for (int i = 0; i < static_cast<int>(0.06 * rate); ++i) {
            const double n = noise(random);
            // The difference of successive noise samples weakens the lows and lifts the highs,
            // which makes the noise sound like a cymbal.
            mix[at + i] += 0.12 * std::exp(-i / rate / 0.015) * (n - last);
            last = n;
        }
    }
    const double chords[3][3] = {{220, 277.18, 329.63}, {196, 246.94, 293.66}, {174.61, 220, 261.63}};
    for (int i = static_cast<int>(start * rate); i < frames; ++i) {
        const double t = i / rate - start;
        // Chords change every two seconds: 4.5 s after the start gives index 2 and 0.5 s into that
        // chord. `since` restarts the 20 ms fade-in at each change.
        const int index = static_cast<int>(t / 2);
        const double since = t - 2 * index;
        const auto &chord = chords[index % 3];
        double v = 0;
        for (int n = 0; n < 3; ++n)
            for (int h = 1; h <= 5; ++h)
                v += std::sin(2 * pi * chord[n] * h * t + n + h) / (h * h);
        mix[i] += 0.05 * std::min(1.0, since / 0.02) * v;
    }
    std::vector<float> out(frames);
    for (int i = 0; i < frames; ++i)
        out[i] = static_cast<float>(mix[i]);
    return out;
}

// CPU time of the calling thread, not time on the clock: waiting while other programs run does not
// count, and neither does work that an engine hands to other threads.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

} // namespace

// Sends a 440 Hz sine at amplitude 0.5 through the shifter and reports its tuning error, its
// strongest false component and its change of level. The rate must exceed about 26.2 kHz, because
// the spectrum takes the last 65,536 samples of a 2.5 s signal.
Tone tone(const EngineFactory &factory, double rate, double semitones, bool keepFormants)
{
    const int frames = static_cast<int>(2.5 * rate);
    std::vector<std::vector<float>> input(1, std::vector<float>(frames));
    for (int i = 0; i < frames; ++i)
        input[0][i] = static_cast<float>(0.5 * std::sin(2 * pi * 440 * i / rate));
    const Run run = shift(factory, rate, semitones, keepFormants, input);
    const double expected = 440 * std::pow(2.0, semitones / 12);
    // Leaves out the latency and another quarter second, so that the start of the tone does not
    // enter the pitch and level figures.
    const int begin = run.latency + static_cast<int>(0.25 * rate);
    Tone result;
    // 1,200 cents to the octave; positive means sharp.
    result.cents = 1200 * std::log2(SignalAnalysis::zeroCrossingFrequency(run.output[0], begin, frames, rate) / expected);

    const int length = 1 << 16;
    const double binHz = rate / length;
    // Looks for false components up to eight times the expected pitch, but stops short of half the
    // rate.
    const int maxBin = static_cast<int>(std::min(8 * expected, 0.45 * rate) / binHz);
    const std::vector<double> power = spectrum(run.output[0], frames - length, length, maxBin);
    // The strongest bin found, not the one expected: an output slightly out of tune shows up in
    // `cents` and is not also counted as a spur.
    const int toneBin = static_cast<int>(std::max_element(power.begin(), power.end()) - power.begin());
    // Bins within 10 Hz of the tone belong to its own peak. At 44,100 Hz a bin is 0.673 Hz wide,
    // which gives 15 bins on either side.
    const int exclude = static_cast<int>(std::ceil(10 / binHz));
    double spur = 0;
    for (int k = 0; k < maxBin; ++k)
        if (std::abs(k - toneBin) > exclude && power[k] > spur) {
            spur = power[k];
            result.spurHz = k * binHz;
        }
    result.spurDbc = 10 * std::log10((spur + 1e-30) / power[toneBin]);
    double energy = 0;
    for (int i = begin; i < frames; ++i)
        energy += double(run.output[0][i]) * run.output[0][i];
    // 0.125 is the mean square of a sine of amplitude 0.5 (0.5² / 2), so an unchanged level reads
    // 0 dB.
    result.levelDb = 10 * std::log10(energy / (frames - begin) / 0.125);
    return result;
}

// Checks the reported latency against where clicks really come out, taking the centre of energy of
// each output click as its position.
ClickLag clickLag(const EngineFactory &factory, double rate, double semitones)
{
    // Eight clicks (each a 1 ms raised cosine) 0.3 s apart plus a few ms
    // more each time, so that they meet the engine's frames at different
    // points: the mean of their lags is the lag, their spread the scatter.
    const int spacing = static_cast<int>(0.3 * rate);
    const int clicks = 8;
    // One spacing of silence before the first click, and room after the last for the latency and
    // the extra few milliseconds.
    const int frames = (clicks + 2) * spacing;
    const int length = static_cast<int>(0.001 * rate);
    std::vector<std::vector<float>> input(1, std::vector<float>(frames));
    std::vector<double> centres;
    for (int c = 0; c < clicks; ++c) {
        const int at = (c + 1) * spacing + static_cast<int>(c * 0.0037 * rate);
        for (int i = 0; i < length; ++i)
            input[0][at + i] = static_cast<float>(0.8 * (0.5 - 0.5 * std::cos(2 * pi * (i + 0.5) / length)));
        // Sampling the cosine at i + 0.5 makes the click symmetric, so its centre lies halfway
        // between the first and last sample: for 44 samples, 21.5 after the start.
        centres.push_back(at + (length - 1) / 2.0);
    }
    const Run run = shift(factory, rate, semitones, false, input);
    ClickLag result;
    for (double centre : centres) {
        const double expected = centre + run.latency;
        double energy = 0;
        double moment = 0;
        // Half a spacing either way, so that each click is measured apart from its neighbours.
        const int from = static_cast<int>(expected - spacing / 2);
        const int to = std::min(frames, static_cast<int>(expected + spacing / 2));
        for (int i = from; i < to; ++i) {
            const double e = double(run.output[0][i]) * run.output[0][i];
            energy += e;
            moment += e * i;
        }
        // Positive when the click comes later than the latency says. The sign is kept for the
        // mean, where errors of +1 and -1 ms cancel, and dropped for the worst case, where they do
        // not.
        const double errorMs = (moment / energy - expected) / rate * 1000;
        result.meanErrorMs += errorMs / clicks;
        result.worstErrorMs = std::max(result.worstErrorMs, std::abs(errorMs));
    }
    return result;
}

// Shifts a 150 Hz pulse train shaped by two resonances and compares the levels of the output's
// harmonics with two envelopes: the resonances where they were, and the resonances moved along
// with the pitch. The first misfit returned should be the small one when formants are kept, the
// second when they are not.
Formants vowel(const EngineFactory &factory, double semitones, bool keepFormants)
{
    const double rate = 44100;
    const struct {
        double frequency;
        double bandwidth;
    } resonances[] = {{700, 90}, {1200, 110}};
    // The magnitude of the recursion applied to the pulses further down; the two must use the same
    // coefficients.
    auto envelope = [&](double f) {
        const std::complex<double> z = std::polar(1.0, 2 * pi * f / rate);
        std::complex<double> response = 1;
        for (const auto &r : resonances) {
            const double radius = std::exp(-pi * r.bandwidth / rate);
            response /= 1.0 - 2 * radius * std::cos(2 * pi * r.frequency / rate) / z + radius * radius / (z * z);
        }
        return std::abs(response);
    };
    const int frames = static_cast<int>(2 * rate);
    std::vector<double> signal(frames, 0.0);
    // 294 samples at 44,100 Hz are exactly 150 Hz, so the pulses fall on whole samples. The
    // fundamental of 150 used below depends on this spacing.
    for (int i = 0; i < frames; i += 294)
        signal[i] = 1;
    for (const auto &r : resonances) {
        const double radius = std::exp(-pi * r.bandwidth / rate);
        const double a1 = 2 * radius * std::cos(2 * pi * r.frequency / rate);
        const double a2 = -radius * radius;
        double y1 = 0;
        double y2 = 0;
        for (double &x : signal) {
            const double y = x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            x = y;
        }
    }
    double peak = 0;
    for (double v : signal)
        peak = std::max(peak, std::abs(v));
    std::vector<std::vector<float>> input(1, std::vector<float>(frames));
    for (int i = 0; i < frames; ++i)
        input[0][i] = static_cast<float>(0.3 * signal[i] / peak);

    const Run run = shift(factory, rate, semitones, keepFormants, input);
    const double ratio = std::pow(2.0, semitones / 12);
    const double fundamental = 150 * ratio;
    std::vector<double> level;
    std::vector<double> kept;
    std::vector<double> shifted;
    // Skips 0.1 s (4,410 samples at this rate) after the latency.
    const int begin = run.latency + 4410;
    // Each harmonic where the engine puts it, within 10 cents: measured at
    // the exact frequency, a harmonic a cent or two sharp (as Signalsmith
    // Stretch's are) falls in a null of the 1.8 s window and reads tens of
    // dB low, an envelope error it does not make.
    const double band = std::pow(2.0, 10.0 / 1200);
    // Without a shift this covers harmonics 1 to 19; the 20th would sit at 3,000 Hz and is left
    // out. An upward shift leaves fewer points to judge by.
    for (int k = 1; k * fundamental < 3000; ++k) {
        const double f = k * fundamental;
        level.push_back(20 * std::log10(
            SignalAnalysis::strongestBetween(run.output[0], begin, frames, f / band, f * band, 0.25, rate).amplitude));
        kept.push_back(20 * std::log10(envelope(f)));
        // An output harmonic at f was at f / ratio in the input. An octave up, the one at 1,400 Hz
        // is held against the envelope at 700 Hz, the first resonance.
        shifted.push_back(20 * std::log10(envelope(f / ratio)));
    }
    return {SignalAnalysis::envelopeMisfit(level, kept), SignalAnalysis::envelopeMisfit(level, shifted)};
}

// Measures how sharp isolated hits stay. As silence lies between them, what is heard in the 20 ms
// before a hit was put there by the shift.
Transients clickTrain(const EngineFactory &factory, double semitones)
{
    // Drum-like hits: 30 ms of decaying noise every 250 ms, over silence.
    const double rate = 44100;
    const int frames = static_cast<int>(4 * rate);
    std::vector<std::vector<float>> input(1, std::vector<float>(frames));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<int> onsetsIn;
    // The first half second is left empty. From there 13 hits fit into 4 s, each with a full
    // quarter second after it.
    for (int at = static_cast<int>(0.5 * rate); at + 0.25 * rate < frames; at += static_cast<int>(0.25 * rate)) {
        onsetsIn.push_back(at);
        // The decay constant is 6 ms, so at 30 ms the noise is down to exp(-5), under 1 % of its
        // start, and cutting it there makes no audible edge.
        for (int i = 0; i < 0.03 * rate; ++i)
            input[0][at + i] = static_cast<float>(0.5 * std::exp(-i / (0.006 * rate)) * noise(random));
    }
    const Run run = shift(factory, rate, semitones, false, input);
    return onsets(run.output[0], onsetsIn, run.latency, rate);
}

// The same onset figures as clickTrain, but for hits with other notes still sounding. The energy
// before an onset includes that ringing, so its pre-echo figures are not comparable with those of
// the click train.
Transients pluckedMelody(const EngineFactory &factory, double semitones)
{
    // Plucked notes, one every 300 ms, each a decaying harmonic tone that
    // starts at once and rings into the next.
    const double rate = 44100;
    const int frames = static_cast<int>(4 * rate);
    std::vector<std::vector<float>> input(1, std::vector<float>(frames));
    const double notes[] = {262, 330, 392, 523, 440, 349, 294, 247};
    std::vector<int> onsetsIn;
    int index = 0;
    for (int at = static_cast<int>(0.5 * rate); at + 0.3 * rate < frames; at += static_cast<int>(0.3 * rate), ++index) {
        onsetsIn.push_back(at);
        const double f = notes[index % 8];
        // Runs to the end of the signal rather than to the next note, and adds to what is there,
        // so the notes overlap.
        for (int i = 0; at + i < frames; ++i) {
            const double t = i / rate;
            double v = 0;
            // Upper partials fade faster: the first decays at 7 per second, the eighth at 28. All
            // start at phase zero, so a note begins without a jump although it has no ramp.
            for (int h = 1; h <= 8; ++h)
                v += std::sin(2 * pi * f * h * t) * std::exp(-t * (4 + 3 * h)) / h;
            input[0][at + i] += static_cast<float>(0.25 * v);
        }
    }
    const Run run = shift(factory, rate, semitones, false, input);
    return onsets(run.output[0], onsetsIn, run.latency, rate);
}

// Shifts a sung vowel with vibrato, formants kept, and reports how late the output follows the
// vibrato, how far its pitch strays once that lag is allowed for, and how well the vowel's
// envelope survives. It analyses the output twice: first to find the lag, then with the lag built
// in.
Voice vibratoVoice(const EngineFactory &factory, double fundamental, double semitones)
{
    const double rate = 44100;
    const int frames = static_cast<int>(3 * rate);
    const std::vector<Resonance> vowel{{700, 90}, {1200, 110}, {2600, 160}};
    const double depth = 0.5; // semitones either way
    const double vibrato = 6;
    // The pitch at time t. With 200 Hz it swings between about 194.3 and 205.9 Hz, six times a
    // second.
    auto f0At = [&](double t) { return fundamental * std::pow(2.0, depth * std::sin(2 * pi * vibrato * t) / 12); };
    // The fundamental's phase in cycles, sample by sample.
    std::vector<double> cycles(frames + 1, 0.0);
    // Adds up the pitch, so cycles[i] is the exact phase at sample i. The one entry beyond the
    // last frame lets the analysis interpolate towards the following sample.
    for (int i = 0; i < frames; ++i)
        cycles[i + 1] = cycles[i] + f0At(i / rate) / rate;
    // Harmonics of equal level (a pulse train up to 7 kHz), so that the
    // resonances alone are the envelope.
    const int harmonics = static_cast<int>(7000 / (fundamental * std::pow(2.0, depth / 12)));
    std::vector<double> source(frames);
    for (int i = 0; i < frames; ++i) {
        // Multiplying by p again and again steps from one harmonic to the next without a new
        // cosine. Their number was fixed at the vibrato's highest pitch, so the top one stays
        // below 7 kHz: a 150 Hz voice peaks at 154.4 Hz and gets 45.
        const std::complex<double> p = std::polar(1.0, 2 * pi * cycles[i]);
        std::complex<double> q = p;
        double v = 0;
        for (int h = 1; h <= harmonics; ++h, q *= p)
            v += q.real();
        source[i] = v;
    }
    filterThrough(source, vowel, rate);
    const std::vector<std::vector<float>> input{scaledToPeak(source, 0.3)};
    const Run run = shift(factory, rate, semitones, true, input);
    const std::vector<float> &y = run.output[0];
    const double ratio = std::pow(2.0, semitones / 12);

    // Each harmonic is heterodyned with the phase it should have (the
    // input's fundamental phase times its number times the ratio, `delay`
    // samples later than the latency), over 20 ms Hann windows every 5 ms:
    // the vibrato's sweep is taken out, and what is left turns only as fast
    // as the output's frequency is off.
    const int window = static_cast<int>(0.02 * rate);
    const int step = static_cast<int>(0.005 * rate);
    const double topHz = 3000;
    // Counted at the vibrato's lowest pitch, where the most harmonics fit below 3 kHz. Where the
    // pitch is higher, the loops below check each frame's own limit.
    const int maxHarmonic = static_cast<int>(topHz / (ratio * fundamental * std::pow(2.0, -depth / 12)));
    std::vector<double> w(window);
    double windowSum = 0;
    for (int i = 0; i < window; ++i)
        windowSum += w[i] = 0.5 - 0.5 * std::cos(2 * pi * i / window);
    // One analysis window: what the input was doing at its centre and what each harmonic came out
    // as. Harmonic h is stored at z[h], so z[0] is unused.
    struct Frame {
        double f0;    // expected input fundamental at the window's centre
        double slope; // its relative rate of change, per second
        std::vector<std::complex<double>> z;
    };
    // 30 ms at either end, more than the 25 ms to which the fitted delay is limited. This keeps
    // the positions read from `cycles` inside it in both passes; raising one limit means raising
    // the other.
    const int margin = static_cast<int>(0.03 * rate);
    const int first = run.latency + static_cast<int>(0.3 * rate) + margin;
    const int last = frames - window - margin;
    auto analyse = [&](double delay) {
        std::vector<Frame> result;
        for (int n = first; n < last; n += step) {
            Frame frame;
            // The input time that this output window should be playing, after the latency and the
            // extra delay.
            const double centre = (n + window / 2.0 - run.latency - delay) / rate;
            frame.f0 = f0At(centre);
            // The derivative of log f0At, so it must change along with that formula. At these
            // settings it swings between about -1.09 and 1.09 per second.
            frame.slope = std::log(2.0) * depth / 12 * 2 * pi * vibrato * std::cos(2 * pi * vibrato * centre);
            frame.z.assign(maxHarmonic + 1, 0.0);
            for (int i = 0; i < window; ++i) {
                // The input position behind output sample n + i. It is fractional when the delay
                // is, so the phase is interpolated between two samples.
                const double u = n + i - run.latency - delay;
                const int whole = static_cast<int>(std::floor(u));
                const double c = cycles[whole] + (u - whole) * (cycles[whole + 1] - cycles[whole]);
                // Turns backwards at the output's expected fundamental; its powers do the same for
                // the harmonics. A component exactly on pitch comes to rest, and the sum holds its
                // level and phase.
                const std::complex<double> e = std::polar(1.0, -2 * pi * ratio * c);
                std::complex<double> q = e;
                const double wy = w[i] * y[n + i];
                for (int h = 1; h <= maxHarmonic; ++h, q *= e)
                    frame.z[h] += wy * q;
            }
            result.push_back(std::move(frame));
        }
        return result;
    };
    // Relative frequency error between two windows, from each harmonic's
    // turn, weighted by how exactly it tells.
    auto errors = [&](const std::vector<Frame> &framesOf, std::vector<double> &slopes) {
        std::vector<double> e;
        slopes.clear();
        for (std::size_t j = 0; j + 1 < framesOf.size(); ++j) {
            const Frame &a = framesOf[j];
            const Frame &b = framesOf[j + 1];
            const double f0 = 0.5 * (a.f0 + b.f0);
            double sum = 0;
            double weights = 0;
            for (int h = 1; h <= maxHarmonic; ++h) {
                // Harmonics rise with h, so once one passes the limit the rest would too.
                if (h * ratio * f0 >= topHz)
                    break;
                // The angle by which the harmonic moved from one window to the next, between -pi
                // and pi. It is unambiguous while the harmonic is less than half a cycle off per
                // step, about 100 Hz.
                const double turn = std::arg(b.z[h] * std::conj(a.z[h]));
                // Divided by the angle the harmonic itself covers in one step, which makes it a
                // relative error. One at 1,000 Hz that is 1 Hz sharp gives 0.001, whatever its
                // number, so the harmonics can be averaged.
                const double relative = turn / (2 * pi * step / rate * h * ratio * f0);
                // The same relative error turns harmonic h by h times the angle, so higher ones
                // tell more exactly, hence h². The weaker of the two windows limits how far an
                // angle can be trusted, hence the minimum.
                const double weight = h * h * std::min(std::norm(a.z[h]), std::norm(b.z[h]));
                sum += weight * relative;
                weights += weight;
            }
            e.push_back(weights > 0 ? sum / weights : 0);
            slopes.push_back(0.5 * (a.slope + b.slope));
        }
        return e;
    };
    std::vector<double> slopes;
    // The first pass assumes that the output follows the vibrato with no lag beyond the latency.
    std::vector<double> e = errors(analyse(0), slopes);
    // An output that follows the vibrato d seconds late is off by -d times
    // the slope: fit d, then measure again that much later.
    double ss = 0;
    double se = 0;
    double meanSlope = 0;
    double meanError = 0;
    for (std::size_t j = 0; j < e.size(); ++j) {
        meanSlope += slopes[j] / e.size();
        meanError += e[j] / e.size();
    }
    // Least squares of error against slope. With both means removed, a constant tuning error does
    // not pass for a delay.
    for (std::size_t j = 0; j < e.size(); ++j) {
        ss += (slopes[j] - meanSlope) * (slopes[j] - meanSlope);
        se += (slopes[j] - meanSlope) * (e[j] - meanError);
    }
    // If the error is -0.01 where the slope is 1 per second, the output is 10 ms late. The clamp
    // keeps the second pass within the margin set above.
    const double delaySeconds = std::clamp(-(se / ss), -0.025, 0.025);
    const std::vector<Frame> aligned = analyse(delaySeconds * rate);
    e = errors(aligned, slopes);
    Voice result;
    result.delayMs = delaySeconds * 1000;
    double sum = 0;
    for (double v : e) {
        // Relative error to cents: 0.001 is about 1.7. The result is the root mean square over the
        // steps, and a constant offset, left out of the delay fit, does count here.
        const double c = 1200 * std::log2(1 + v);
        sum += c * c;
    }
    result.f0ErrorCents = std::sqrt(sum / e.size());
    std::vector<double> level;
    std::vector<double> envelope;
    // One pair for each harmonic in each window: its measured level, and the vowel's response at
    // the frequency where it should sound just then. As the vibrato sweeps the harmonics across
    // the resonances, they sample the envelope at many points.
    for (const Frame &frame : aligned)
        for (int h = 1; h <= maxHarmonic && h * ratio * frame.f0 < topHz; ++h) {
            level.push_back(20 * std::log10(2 * std::abs(frame.z[h]) / windowSum + 1e-12));
            envelope.push_back(20 * std::log10(responseOf(vowel, h * ratio * frame.f0, rate)));
        }
    result.envelopeMisfit = SignalAnalysis::envelopeMisfit(level, envelope);
    return result;
}

// Shifts a steady three-note chord and reports the worst tuning error among the notes, the energy
// that lies off the expected partials, and how much the level of single partials wavers.
Chord chord(const EngineFactory &factory, double semitones)
{
    const double rate = 44100;
    const int frames = static_cast<int>(3.5 * rate);
    const double notes[] = {220, 277.18, 329.63};
    const int partials = 6;
    std::vector<std::vector<float>> input(1, std::vector<float>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        double v = 0;
        for (int n = 0; n < 3; ++n)
            for (int h = 1; h <= partials; ++h)
                v += std::sin(2 * pi * notes[n] * h * t + n + 0.7 * h) / h;
        input[0][i] = static_cast<float>(0.08 * std::min(1.0, t / 0.01) * v);
    }
    const Run run = shift(factory, rate, semitones, false, input);
    const std::vector<float> &y = run.output[0];
    const double ratio = std::pow(2.0, semitones / 12);
    // One expected component of the output: harmonic `number` of note `note`, its frequency
    // already shifted.
    struct Partial {
        int note;
        int number;
        double frequency;
        double nearest = 1e9; // Hz to the nearest other partial
    };
    std::vector<Partial> expected;
    for (int n = 0; n < 3; ++n)
        for (int h = 1; h <= partials; ++h)
            expected.push_back({n, h, ratio * notes[n] * h});
    // Comparing addresses leaves out only the partial itself. Near coincidences matter here: the
    // third partial of 220 Hz (660) and the second of 329.63 Hz (659.26) lie 0.74 Hz apart before
    // the shift, and the tests below use this distance to pass over such pairs.
    for (auto &p : expected)
        for (const auto &q : expected)
            if (&p != &q)
                p.nearest = std::min(p.nearest, std::abs(p.frequency - q.frequency));

    Chord result;
    // Notes and the energy off the partials, from one long spectrum of the
    // steady part.
    const int length = 1 << 16;
    const double binHz = rate / length;
    const int maxBin = static_cast<int>(0.45 * rate / binHz);
    const std::vector<double> power = spectrum(y, frames - length, length, maxBin);
    for (int n = 0; n < 3; ++n) {
        double sum = 0;
        double weights = 0;
        for (const auto &p : expected) {
            // A peak shared by two notes cannot be credited to either. 12 Hz also keeps a
            // neighbour well outside the search range below.
            if (p.note != n || p.nearest < 12)
                continue;
            const int centre = static_cast<int>(std::round(p.frequency / binHz));
            int top = centre;
            // Six bins are about 4 Hz, which at 220 Hz allows for an error of some 30 cents.
            for (int k = centre - 6; k <= centre + 6; ++k)
                if (power[k] > power[top])
                    top = k;
            const double a = std::log(power[top - 1] + 1e-30);
            const double b = std::log(power[top] + 1e-30);
            const double c = std::log(power[top + 1] + 1e-30);
            // The top of the parabola through three log powers gives the peak between bins: -2, 0
            // and -1 give an offset of 0.17 bins towards the stronger neighbour. Three points that
            // do not curve downwards have no top, and the bin's centre is used.
            const double offset = a - 2 * b + c < 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
            // Each partial votes for its fundamental, weighted by its power: a third partial found
            // at 661 Hz says 220.33 Hz.
            sum += power[top] * (top + offset) * binHz / p.number;
            weights += power[top];

        }
        const double cents = 1200 * std::log2(sum / weights / (ratio * notes[n]));
        result.noteErrorCents = std::max(result.noteErrorCents, std::abs(cents));
    }
    double total = 0;
    double on = 0;
    // Leaves out what lies below 20 Hz, such as a constant offset.
    const int from = static_cast<int>(20 / binHz);
    for (int k = from; k < maxBin; ++k) {
        total += power[k];
        const double f = k * binHz;
        // Within 8 Hz of a partial counts as on it. The break keeps a bin close to two partials
        // from being added twice.
        for (const auto &p : expected)
            if (std::abs(f - p.frequency) <= 8) {
                on += power[k];
                break;
            }
    }
    // The share of the energy that is not on a partial. The added constant limits the result to
    // about -300 dB if nothing is left over.
    result.offPartialsDb = 10 * std::log10((total - on) / total + 1e-30);

    // Wobble: each partial that its neighbours leave alone, measured in
    // Blackman windows long enough to keep them apart, every 10 ms.
    const double windowSeconds = 0.08 / std::min(1.0, ratio);
    const int window = static_cast<int>(windowSeconds * rate);
    // A downward shift moves the partials closer together, so the window grows to match: 80 ms
    // normally, 160 ms an octave down. The distance a partial needs shrinks with it, from 45 Hz to
    // 22.5 Hz, and stays just outside a Blackman window's main lobe of 3 / windowSeconds on each
    // side.
    const double isolation = 3.6 / windowSeconds;
    const int step = static_cast<int>(0.01 * rate);
    for (const auto &p : expected) {
        if (p.nearest < isolation)
            continue;
        std::vector<double> levels;
        // A partial held steady gives the same level each time, so the spread of these values is
        // the wobble.
        for (int n = run.latency + static_cast<int>(0.3 * rate); n + window < frames; n += step)
            levels.push_back(20 * std::log10(std::abs(componentAt(y, n, window, p.frequency, rate)) + 1e-12));
        double mean = 0;
        for (double l : levels)
            mean += l / levels.size();
        double variance = 0;
        for (double l : levels)
            variance += (l - mean) * (l - mean) / levels.size();
        // The standard deviation in dB, taken for the worst partial rather than averaged over
        // them.
        result.wobbleDb = std::max(result.wobbleDb, std::sqrt(variance));

    }
    return result;
}

// Judges a full mix by its rhythm: whether the spectrum swells at the same moments in output and
// input, and how much sound comes ahead of the beats.
Dense denseMix(const EngineFactory &factory, double semitones)
{
    const double rate = 44100;
    const int frames = static_cast<int>(6 * rate);
    std::vector<int> onsetsIn;
    const std::vector<std::vector<float>> input{denseMixSignal(rate, frames, 5, &onsetsIn)};
    const Run run = shift(factory, rate, semitones, false, input);
    Dense result;
    const int begin = static_cast<int>(0.5 * rate);
    // As many hops as fit when half a second is left out at the start and again at the end of the
    // output. With no latency that is 220,500 / 256, or 861.
    const int hops = (frames - run.latency - begin - static_cast<int>(0.5 * rate)) / 256;
    // The output is read `latency` samples later over the same number of hops, so entry j of both
    // lists means the same moment. The shift moves energy to other bins, but the flux is summed
    // over them, so its timing can still be compared.
    result.fluxCorrelation = correlation(spectralFlux(input[0], begin, hops), spectralFlux(run.output[0], begin + run.latency, hops));
    result.preEchoDb = onsets(run.output[0], onsetsIn, run.latency, rate).preEchoDb;
    return result;
}

// Returns the mean pre-echo in dB for speech-like bursts, with formants kept. A syllable lasts
// 0.15 s and the next starts after 0.3 s, so each is preceded by silence.
double speechBursts(const EngineFactory &factory, double semitones)
{
    // Syllables: noise through a vowel's resonances, starting within a
    // millisecond and dying away over about 100 ms, then silence.
    const double rate = 44100;
    const int frames = static_cast<int>(4 * rate);
    const std::vector<Resonance> vowels[] = {{{700, 90}, {1200, 110}}, {{300, 60}, {2300, 150}}, {{500, 80}, {900, 100}}};
    std::vector<std::vector<float>> input(1, std::vector<float>(frames, 0.0f));
    std::mt19937 random(9);
    std::uniform_real_distribution<double> noise(-1, 1);
    std::vector<int> onsetsIn;
    const int length = static_cast<int>(0.15 * rate);
    int index = 0;
    for (int at = static_cast<int>(0.5 * rate); at + 0.3 * rate < frames; at += static_cast<int>(0.3 * rate), ++index) {
        onsetsIn.push_back(at);
        std::vector<double> syllable(length);
        for (double &v : syllable)
            v = noise(random);
        // Filtered before the envelope is applied: the other way round, the resonators' ringing
        // would smear the sharp start and the decay.
        filterThrough(syllable, vowels[index % 3], rate);
        for (int i = 0; i < length; ++i) {
            const double t = i / rate;
            syllable[i] *= std::min(1.0, t / 0.001) * std::exp(-t / 0.04);
        }
        // Scaled one by one, because the three vowels differ in gain; each syllable peaks at 0.4.
        const std::vector<float> scaled = scaledToPeak(syllable, 0.4);
        std::copy(scaled.begin(), scaled.end(), input[0].begin() + at);
    }
    const Run run = shift(factory, rate, semitones, true, input);
    return onsets(run.output[0], onsetsIn, run.latency, rate).preEchoDb;
}

namespace {

// The sources of the panned mix, each on its own, at `rate`.
std::vector<std::vector<double>> mixSources(double rate, int frames)
{
    // In order: melody, chords, kick and snare, hi-hats, bass, voice. The rows of the gain and
    // delay tables in stereoImage follow this order, and levelChangeDb takes the voice by its
    // index, 5.
    std::vector<std::vector<double>> sources(6, std::vector<double>(frames, 0.0));
    std::mt19937 random(21);
    std::uniform_real_distribution<double> noise(-1, 1);
    // A plucked melody: a note every quarter second, decaying partials.
    const double melody[] = {659.26, 587.33, 523.25, 587.33, 659.26, 783.99, 659.26, 523.25};
    const int note = static_cast<int>(0.25 * rate);
    for (int n = 0; (n + 1) * note <= frames; ++n)
        for (int i = 0; i < note; ++i) {
            const double t = i / rate;
            double v = 0;
            // The factor 1.0015 tunes the melody about 2.6 cents sharp, so its 659.26 Hz note
            // sounds at 660.25 Hz and not exactly on the second partial of the chord's 329.63 Hz.
            for (int h = 1; h <= 10; ++h)
                v += std::exp(-t * (4 + 2 * h)) * std::sin(2 * pi * melody[n % 8] * h * 1.0015 * t) / h;
            sources[0][n * note + i] = 0.12 * std::min(1.0, t / 0.001) * v;
        }
    // Held chords, changing every second.
    const double chords[3][3] = {{220, 277.18, 329.63}, {196, 246.94, 293.66}, {174.61, 220, 261.63}};
    for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        const auto &chord = chords[static_cast<int>(t) % 3];
        double v = 0;
        for (int c = 0; c < 3; ++c)
            for (int h = 1; h <= 6; ++h)
                v += std::sin(2 * pi * chord[c] * h * t + c + h) / (h * h);
        sources[1][i] = 0.05 * v;
    }
    // Kick and snare on the beats, hi-hats on the eighths, a bass line.
    const int beat = static_cast<int>(0.5 * rate);
    const double bassNotes[] = {55, 55, 65.41, 49};
    for (int b = 0; (b + 1) * beat <= frames; ++b) {
        double phase = 0;
        // Shorter than a beat, and only whole beats are played, so the writes stay inside the
        // signal.
        for (int i = 0; i < static_cast<int>(0.3 * rate); ++i) {
            const double t = i / rate;
            phase += 2 * pi * (45 + 75 * std::exp(-t / 0.03)) / rate;
            sources[2][b * beat + i] += 0.4 * std::min(1.0, t / 0.001) * std::exp(-t / 0.08) * std::sin(phase);
            if (b % 2 == 1 && i < static_cast<int>(0.2 * rate))
                sources[2][b * beat + i] += 0.2 * std::exp(-t / 0.05) * noise(random);
        }
        for (int i = 0; i < beat; ++i) {
            const double t = i / rate;
            double v = 0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin(2 * pi * bassNotes[b % 4] * h * t) / h;
            sources[4][b * beat + i] = 0.1 * std::min(1.0, t / 0.002) * std::exp(-t / 0.35) * v;
        }
    }
    // Four per beat, one every 0.125 s; at 44,100 Hz the whole-number division gives 5,512
    // samples.
    for (int at = 0; at + static_cast<int>(0.06 * rate) < frames; at += beat / 4) {
        double last = 0;
        for (int i = 0; i < static_cast<int>(0.06 * rate); ++i) {
            const double n = noise(random);
            sources[3][at + i] += 0.15 * std::exp(-i / rate / 0.015) * (n - last);
            last = n;
        }
    }
    // A sung vowel with a slow vibrato.
    std::vector<double> voice(frames);
    double cycles = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        // The phase is summed because the pitch moves: 180 Hz, swinging 0.3 semitones either way
        // five times a second.
        cycles += 180 * std::pow(2.0, 0.3 * std::sin(2 * pi * 5 * t) / 12) / rate;
        double v = 0;
        for (int h = 1; h <= 30; ++h)
            v += std::cos(2 * pi * h * cycles);
        voice[i] = v;
    }
    filterThrough(voice, {{700, 90}, {1200, 110}, {2600, 160}}, rate);
    const std::vector<float> scaledVoice = scaledToPeak(voice, 0.15);
    for (int i = 0; i < frames; ++i)
        sources[5][i] = scaledVoice[i];
    return sources;
}

} // namespace

// Compares how neighbouring channels relate before and after the shift, and keeps the worst
// difference over the pairs. The gain and delay tables have six columns, so `channels` must not
// exceed six; with a single channel there is no pair to compare.
StereoImage stereoImage(const EngineFactory &factory, int channels, double semitones, bool keepFormants, bool delays)
{
    const double rate = channels == 2 ? 48000 : 44100;
    const int frames = static_cast<int>(4 * rate);
    const auto sources = mixSources(rate, frames);
    // Each source's level in each channel (the stereo pair first), and
    // where delays are on, how late it comes in which channels (samples).
    const double gains[6][6] = {
        {0.9, 0.35, 0.6, 0.2, 0.5, 0.3}, {0.5, 0.8, 0.4, 0.6, 0.3, 0.5}, {0.7, 0.7, 0.5, 0.5, 0.8, 0.2},
        {0.3, 0.9, 0.2, 0.7, 0.4, 0.6}, {0.6, 0.6, 0.6, 0.6, 0.7, 0.7}, {0.4, 0.75, 0.8, 0.3, 0.6, 0.4},
    };
    const int lateBy[6][6] = {
        {0, 17, 5, 0, 9, 3}, {11, 0, 0, 7, 2, 13}, {0, 0, 4, 4, 0, 8}, {6, 0, 12, 0, 5, 0}, {0, 0, 0, 0, 0, 0}, {0, 9, 0, 14, 3, 6},
    };
    const double ratio = std::pow(2.0, semitones / 12);
    // Builds the channels from the sources with the delays multiplied by delayScale: 1 for the
    // signal that is shifted, 1 / ratio for the reference used when formants are kept.
    auto mix = [&](double delayScale) {
        // Delays of a fraction of a sample through a windowed sinc, 64 taps
        // either side (Blackman window): flat to 0.45 of the rate.
        constexpr int reach = 64;
        std::vector<std::vector<float>> mixed(channels, std::vector<float>(frames, 0.0f));
        std::vector<double> taps(2 * reach);
        for (int s = 0; s < 6; ++s)
            for (int c = 0; c < channels; ++c) {
                const double late = delays ? lateBy[s][c] * delayScale : 0;
                const int whole = static_cast<int>(std::floor(late));
                const double fraction = late - whole;
                // Whole-sample delays are plain copies, exact to the sample. This also keeps a
                // fraction of zero away from the sinc below.
                if (fraction < 1e-9) {
                    for (int i = whole; i < frames; ++i)
                        mixed[c][i] += static_cast<float>(gains[s][c] * sources[s][i - whole]);
                    continue;
                }
                // y[i] = x(i - late), from x[i - whole - reach + t]: the
                // read point lies reach - t - fraction samples past it.
                for (int t = 0; t < 2 * reach; ++t) {
                    // Not zero for any tap, because the fraction lies strictly between 0 and 1
                    // here; the division by the distance depends on that.
                    const double distance = reach - t - fraction;
                    const double window = 0.42 + 0.5 * std::cos(pi * distance / reach) + 0.08 * std::cos(2 * pi * distance / reach);
                    taps[t] = std::sin(pi * distance) / (pi * distance) * window;
                }
                // The bounds keep the 128 taps inside the source. The output index stays inside
                // too as long as `whole` is at most `reach`: the largest table entry, 17, becomes
                // 34 an octave down.
                for (int i = whole + reach; i + reach < frames + whole; ++i) {
                    double v = 0;
                    const double *x = sources[s].data() + i - whole - reach;
                    for (int t = 0; t < 2 * reach; ++t)
                        v += taps[t] * x[t];
                    mixed[c][i] += static_cast<float>(gains[s][c] * v);
                }
            }
        return mixed;
    };
    const std::vector<std::vector<float>> input = mix(1);
    // Kept between calls, since the fractional delays cost 128 multiplications per sample.
    // Channels and semitones are enough as a key because the rate, and with it the length, follows
    // from the channel count. Nothing guards the map, so calls must come from one thread at a
    // time.
    static std::map<std::pair<int, double>, std::vector<std::vector<float>>> delayedOverRatio;
    // A component at f delayed by d differs in phase by 2 pi f d. If the shift moves it to f *
    // ratio and keeps that phase difference, it matches a delay of d / ratio: 17 samples become
    // 8.5 an octave up. This mix has those shorter delays.
    if (keepFormants && delays && !delayedOverRatio.count({channels, semitones}))
        delayedOverRatio[{channels, semitones}] = mix(1 / ratio);
    const std::vector<std::vector<float>> &kept = keepFormants && delays ? delayedOverRatio[{channels, semitones}] : input;
    // 0.25 for an octave up, 0.5 for downward shifts. Input and output are given the same value,
    // so the two relations stay comparable.
    const double keptBand = 0.5 * std::min(1.0, 1 / ratio);
    const Run run = shift(factory, rate, semitones, keepFormants, input);
    const int settle = static_cast<int>(0.3 * rate);
    StereoImage image;
    for (int c = 0; c + 1 < channels; ++c) {
        // The input's range ends `latency` early and the output's starts `latency` late, so both
        // cover the same stretch of sound.
        const auto in = SignalAnalysis::channelRelation(input[c], input[c + 1], settle, frames - run.latency);
        const auto out = SignalAnalysis::channelRelation(run.output[c], run.output[c + 1], settle + run.latency, frames);
        image.coherenceError = std::max(image.coherenceError, std::abs(out.coherence - in.coherence));
        image.phaseError = std::max(image.phaseError, std::abs(out.meanPhaseDifference - in.meanPhaseDifference));
        image.downmixError = std::max(image.downmixError, std::abs(out.downmixDb - in.downmixDb));
        const auto keptIn = SignalAnalysis::channelRelation(kept[c], kept[c + 1], settle, frames - run.latency, keptBand);
        const auto keptOut = SignalAnalysis::channelRelation(run.output[c], run.output[c + 1], settle + run.latency, frames, keptBand);
        image.keptCoherenceError = std::max(image.keptCoherenceError, std::abs(keptOut.coherence - keptIn.coherence));
        image.keptPhaseError = std::max(image.keptPhaseError, std::abs(keptOut.meanPhaseDifference - keptIn.meanPhaseDifference));
        image.keptDownmixError = std::max(image.keptDownmixError, std::abs(keptOut.downmixDb - keptIn.downmixDb));
        // The first pair's own figures are kept too, so that an error can be read next to the
        // values it comes from.
        if (c == 0) {
            image.inputCoherence = in.coherence;
            image.inputPhase = in.meanPhaseDifference;
            image.outputCoherence = out.coherence;
            image.outputPhase = out.meanPhaseDifference;
        }
    }
    return image;
}

// Finds how high the output still carries sound by shifting a sine that sweeps from 4 kHz to just
// under half the rate.
BandEdge bandEdge(const EngineFactory &factory, double rate, double semitones)
{
    const int frames = static_cast<int>(5 * rate);
    const double from = 4000;
    const double to = 0.499 * rate;
    const double amplitude = 0.25;
    std::vector<std::vector<float>> input(1, std::vector<float>(frames));
    double phase = 0;
    // The sweep takes 4.5 s and the last half second holds the top pitch, which leaves the latency
    // time to pass before the signal ends.
    auto frequencyAt = [&](double t) { return from + (to - from) * std::clamp(t / 4.5, 0.0, 1.0); };
    for (int i = 0; i < frames; ++i) {
        phase += 2 * pi * frequencyAt(i / rate) / rate;
        input[0][i] = static_cast<float>(amplitude * std::sin(phase));
    }
    const Run run = shift(factory, rate, semitones, false, input);
    const double ratio = std::pow(2.0, semitones / 12);
    // 2,048-sample windows every 1,024, each window's power within 150 Hz
    // of where the sweep is at its middle, against a steady sine's.
    const int length = 2048;
    const int maxBin = length / 2;
    // A 1 kHz sine of the sweep's amplitude under the same window and length: its summed power is
    // what an undiminished component would show.
    std::vector<float> reference(length);
    for (int i = 0; i < length; ++i)
        reference[i] = static_cast<float>(amplitude * std::sin(2 * pi * 1000 * i / rate));
    double full = 0;
    for (double p : spectrum(reference, 0, length, maxBin))
        full += p;
    BandEdge edge;
    // Upwards, the output's own limit of half the rate applies; downwards, the input's top moves
    // down with the pitch. At 44,100 Hz an octave up gives 22.05 kHz, an octave down 11.025 kHz.
    edge.idealKHz = 0.5 * rate * std::min(1.0, ratio) / 1000;
    for (int at = run.latency + static_cast<int>(0.3 * rate); at + length <= frames; at += length / 2) {
        const double expected = ratio * frequencyAt((at - run.latency + length / 2) / rate);
        // Beyond half the rate the component cannot exist in the output, and later windows would
        // only lie higher.
        if (expected >= 0.5 * rate)
            break;
        const std::vector<double> power = spectrum(run.output[0], at, length, maxBin);
        double near = 0;
        for (int k = 0; k < maxBin; ++k)
            if (std::abs(k * rate / length - expected) < 150)
                near += power[k];
        // A quarter of the power is 6 dB down. Each window that passes overwrites the edge, so the
        // result is the highest passing frequency, even if a lower one dipped.
        if (near > full / 4)
            edge.edgeKHz = expected / 1000;
    }
    return edge;
}

// How much louder or softer the shift makes a signal, in dB: 0 means unchanged, -6 about half the
// amplitude. It uses either the sung vowel or the dense mix.
double levelChangeDb(const EngineFactory &factory, bool voice, double semitones, bool keepFormants)
{
    const double rate = 44100;
    const int frames = static_cast<int>(4 * rate);
    std::vector<std::vector<float>> input(1);
    if (voice) {
        // Builds the six sources to use one; the voice has a peak of 0.15 there and is doubled to
        // 0.3.
        const std::vector<double> sung = mixSources(rate, frames)[5];
        input[0].resize(frames);
        for (int i = 0; i < frames; ++i)
            input[0][i] = static_cast<float>(2 * sung[i]);
    } else {
        input[0] = denseMixSignal(rate, frames, 3, nullptr);
    }
    const Run run = shift(factory, rate, semitones, keepFormants, input);
    const int settle = static_cast<int>(0.3 * rate);
    const double in = SignalAnalysis::rms(input[0], settle, frames - run.latency);
    const double out = SignalAnalysis::rms(run.output[0], settle + run.latency, frames);
    return 20 * std::log10(out / in);
}

// Measures roughness in the treble: the mean jump in level between successive blocks of 256
// samples (5.8 ms) from 12 to 17 kHz, output minus input. Above zero, the output flickers more
// than the input did.
double highBandStepDb(const EngineFactory &factory, double semitones)
{
    const double rate = 44100;
    const int frames = static_cast<int>(4 * rate);
    const std::vector<std::vector<float>> input{denseMixSignal(rate, frames, 5, nullptr)};
    const Run run = shift(factory, rate, semitones, true, input);
    const double ratio = std::pow(2.0, semitones / 12);
    const int length = 256;
    auto steps = [&](const std::vector<float> &signal, int begin, int end, double low, double high) {
        double previous = 0;
        bool have = false;
        double sum = 0;
        int counted = 0;
        for (int at = begin; at + length <= end; at += length) {
            const std::vector<double> power = spectrum(signal, at, length, length / 2);
            double band = 0;
            for (int k = 0; k < length / 2; ++k)
                if (k * rate / length >= low && k * rate / length < high)
                    band += power[k];
            const double level = 10 * std::log10(band / (length * length) + 1e-30);
            // Both blocks must exceed -90 dB; otherwise steps into and out of near silence, which
            // can be huge in dB, would swamp the mean.
            if (have && level > -90 && previous > -90) {
                sum += std::abs(level - previous);
                ++counted;
            }
            previous = level;
            have = true;
        }
        return counted > 0 ? sum / counted : 0.0;
    };
    const int settle = static_cast<int>(0.3 * rate);
    // The input is measured in the band that the shift moves to 12 to 17 kHz: for an octave up, 6
    // to 8.5 kHz. That way both figures describe the same material.
    const double in = steps(input[0], settle, frames - run.latency, 12000 / ratio, 17000 / ratio);
    const double out = steps(run.output[0], settle + run.latency, frames, 12000, 17000);
    return out - in;
}

// The largest share of a block's playing time that processing it takes, for stereo with formants
// kept; 1 would mean the thread has no time left over. The block must be short enough for at least
// two calls, as the first is left out of the maximum.
double worstBlockShare(const EngineFactory &factory, double sampleRate, int block, double semitones)
{
    const int frames = static_cast<int>(10 * sampleRate);
    const std::vector<float> left = denseMixSignal(sampleRate, frames, 5, nullptr);
    const std::vector<float> right = denseMixSignal(sampleRate, frames, 6, nullptr);
    const int calls = frames / block;
    // The least time seen for each call over three runs. A disturbance that strikes one run drops
    // out, while a block that is costly in each run, for instance because a large transform falls
    // due there, keeps its cost.
    std::vector<double> least(calls, std::numeric_limits<double>::infinity());
    std::vector<float> outLeft(block);
    std::vector<float> outRight(block);
    float *outputs[] = {outLeft.data(), outRight.data()};
    for (int run = 0; run < 3; ++run) {
        // A new shifter for each run, fed the same input from the start, so that call n does the
        // same work each time and its times can be compared.
        PitchShifter shifter(factory(sampleRate), PitchShiftSettings::compute(2, true, sampleRate, semitones));
        for (int call = 0; call < calls; ++call) {
            const float *inputs[] = {left.data() + call * block, right.data() + call * block};
            const double start = threadCpuSeconds();
            shifter.process(inputs, outputs, block);
            least[call] = std::min(least[call], threadCpuSeconds() - start);
        }
    }
    // The first call starts the engine and may allocate.
    const double worst = *std::max_element(least.begin() + 1, least.end());
    // Blocks of 512 at 48,000 Hz last 10.67 ms, so a worst call of 2.67 ms gives 0.25.
    return worst / (block / sampleRate);
}

} // namespace PitchShiftQuality
