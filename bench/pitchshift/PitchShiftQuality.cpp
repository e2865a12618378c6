#include "PitchShiftQuality.h"

#include "PitchShiftSettings.h"
#include "PitchShifter.h"
#include "SignalAnalysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace PitchShiftQuality {

namespace {

using tivoro::pitchshift::PitchShifter;
using tivoro::pitchshift::PitchShiftSettings;
constexpr double pi = std::numbers::pi;

struct Run {
    std::vector<std::vector<float>> output;
    int latency = 0;
};

Run shift(const EngineFactory &factory, double rate, double semitones, bool keepFormants,
          const std::vector<std::vector<float>> &input)
{
    const int channels = static_cast<int>(input.size());
    PitchShifter shifter(factory(rate), PitchShiftSettings::compute(channels, keepFormants, rate, semitones));
    const int frames = static_cast<int>(input[0].size());
    Run run;
    run.latency = shifter.latency();
    run.output.assign(channels, std::vector<float>(frames));
    std::vector<const float *> in(channels);
    std::vector<float *> out(channels);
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
    double *time = fftw_alloc_real(length);
    fftw_complex *bins = fftw_alloc_complex(length / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(length, time, bins, FFTW_ESTIMATE);
    for (int i = 0; i < length; ++i) {
        const double x = 2 * pi * i / length;
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        time[i] = w * signal[begin + i];
    }
    fftw_execute(plan);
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
    const double a = std::exp(-1 / (0.0005 * rate));
    std::vector<double> env(signal.size());
    double e = 0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        e = a * e + (1 - a) * std::abs(signal[i]);
        env[i] = e;
    }
    return env;
}

Transients onsets(const std::vector<float> &output, const std::vector<int> &onsetsIn, int latency, double rate)
{
    const std::vector<double> env = envelopeOf(output, rate);
    const int window = static_cast<int>(0.02 * rate);
    double preEcho = 0;
    double rise = 0;
    int counted = 0;
    for (int onset : onsetsIn) {
        const int at = onset + latency;
        if (at - window < 0 || at + window >= static_cast<int>(output.size()))
            continue;
        double before = 0;
        double after = 0;
        for (int i = at - window; i < at; ++i)
            before += double(output[i]) * output[i];
        for (int i = at; i < at + window; ++i)
            after += double(output[i]) * output[i];
        preEcho += 10 * std::log10((before + 1e-20) / (after + 1e-20));
        // Rise: from 10 % to 90 % of the envelope's peak within 20 ms of
        // the onset, searched from 20 ms before it.
        double peak = 0;
        int peakAt = at;
        for (int i = at - window; i < at + window; ++i)
            if (env[i] > peak) {
                peak = env[i];
                peakAt = i;
            }
        int low = peakAt;
        while (low > at - window && env[low] > 0.1 * peak)
            --low;
        int high = low;
        while (high < peakAt && env[high] < 0.9 * peak)
            ++high;
        rise += (high - low) / rate * 1000;
        ++counted;
    }
    return {preEcho / counted, rise / counted};
}

} // namespace

Tone tone(const EngineFactory &factory, double rate, double semitones, bool keepFormants)
{
    const int frames = static_cast<int>(2.5 * rate);
    std::vector<std::vector<float>> input(1, std::vector<float>(frames));
    for (int i = 0; i < frames; ++i)
        input[0][i] = static_cast<float>(0.5 * std::sin(2 * pi * 440 * i / rate));
    const Run run = shift(factory, rate, semitones, keepFormants, input);
    const double expected = 440 * std::pow(2.0, semitones / 12);
    const int begin = run.latency + static_cast<int>(0.25 * rate);
    Tone result;
    result.cents = 1200 * std::log2(SignalAnalysis::zeroCrossingFrequency(run.output[0], begin, frames, rate) / expected);

    const int length = 1 << 16;
    const double binHz = rate / length;
    const int maxBin = static_cast<int>(std::min(8 * expected, 0.45 * rate) / binHz);
    const std::vector<double> power = spectrum(run.output[0], frames - length, length, maxBin);
    const int toneBin = static_cast<int>(std::max_element(power.begin(), power.end()) - power.begin());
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
    result.levelDb = 10 * std::log10(energy / (frames - begin) / 0.125);
    return result;
}

ClickLag clickLag(const EngineFactory &factory, double rate, double semitones)
{
    // Eight clicks (each a 1 ms raised cosine) 0.3 s apart plus a few ms
    // more each time, so that they meet the engine's frames at different
    // points: the mean of their lags is the lag, their spread the scatter.
    const int spacing = static_cast<int>(0.3 * rate);
    const int clicks = 8;
    const int frames = (clicks + 2) * spacing;
    const int length = static_cast<int>(0.001 * rate);
    std::vector<std::vector<float>> input(1, std::vector<float>(frames));
    std::vector<double> centres;
    for (int c = 0; c < clicks; ++c) {
        const int at = (c + 1) * spacing + static_cast<int>(c * 0.0037 * rate);
        for (int i = 0; i < length; ++i)
            input[0][at + i] = static_cast<float>(0.8 * (0.5 - 0.5 * std::cos(2 * pi * (i + 0.5) / length)));
        centres.push_back(at + (length - 1) / 2.0);
    }
    const Run run = shift(factory, rate, semitones, false, input);
    ClickLag result;
    for (double centre : centres) {
        const double expected = centre + run.latency;
        double energy = 0;
        double moment = 0;
        const int from = static_cast<int>(expected - spacing / 2);
        const int to = std::min(frames, static_cast<int>(expected + spacing / 2));
        for (int i = from; i < to; ++i) {
            const double e = double(run.output[0][i]) * run.output[0][i];
            energy += e;
            moment += e * i;
        }
        const double errorMs = (moment / energy - expected) / rate * 1000;
        result.meanErrorMs += errorMs / clicks;
        result.worstErrorMs = std::max(result.worstErrorMs, std::abs(errorMs));
    }
    return result;
}

Formants vowel(const EngineFactory &factory, double semitones, bool keepFormants)
{
    const double rate = 44100;
    const struct {
        double frequency;
        double bandwidth;
    } resonances[] = {{700, 90}, {1200, 110}};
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
    const int begin = run.latency + 4410;
    for (int k = 1; k * fundamental < 3000; ++k) {
        const double f = k * fundamental;
        level.push_back(20 * std::log10(SignalAnalysis::amplitudeAt(run.output[0], begin, frames, f, rate)));
        kept.push_back(20 * std::log10(envelope(f)));
        shifted.push_back(20 * std::log10(envelope(f / ratio)));
    }
    return {SignalAnalysis::envelopeMisfit(level, kept), SignalAnalysis::envelopeMisfit(level, shifted)};
}

Transients clickTrain(const EngineFactory &factory, double semitones)
{
    // Drum-like hits: 30 ms of decaying noise every 250 ms, over silence.
    const double rate = 44100;
    const int frames = static_cast<int>(4 * rate);
    std::vector<std::vector<float>> input(1, std::vector<float>(frames));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<int> onsetsIn;
    for (int at = static_cast<int>(0.5 * rate); at + 0.25 * rate < frames; at += static_cast<int>(0.25 * rate)) {
        onsetsIn.push_back(at);
        for (int i = 0; i < 0.03 * rate; ++i)
            input[0][at + i] = static_cast<float>(0.5 * std::exp(-i / (0.006 * rate)) * noise(random));
    }
    const Run run = shift(factory, rate, semitones, false, input);
    return onsets(run.output[0], onsetsIn, run.latency, rate);
}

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
        for (int i = 0; at + i < frames; ++i) {
            const double t = i / rate;
            double v = 0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin(2 * pi * f * h * t) * std::exp(-t * (4 + 3 * h)) / h;
            input[0][at + i] += static_cast<float>(0.25 * v);
        }
    }
    const Run run = shift(factory, rate, semitones, false, input);
    return onsets(run.output[0], onsetsIn, run.latency, rate);
}

} // namespace PitchShiftQuality
