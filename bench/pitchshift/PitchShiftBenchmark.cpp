// 60 s of stereo 44.1 kHz music-like audio, 1024-frame blocks, +3 semitones:
// seconds of audio per CPU second through ss_process, through the engine it
// wraps called directly with the same settings, and through Rubber Band's
// other engine and SoundTouch.
#include "PitchShiftSettings.h"
#include "RubberBandTuning.h"
#include "signalsmith.h"

#include <SoundTouch.h>
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <ctime>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Variant = tivoro::pitchshift::RubberBandVariant;
using Stretcher = RubberBand::RubberBandStretcher;

constexpr double rate = 44100;
constexpr double seconds = 60;
constexpr int frames = static_cast<int>(rate * seconds);
constexpr int block = 1024;
constexpr double semitones = 3;

constexpr Variant builtVariant = tivoro::pitchshift::builtRubberBandVariant;
constexpr Variant otherVariant = builtVariant == Variant::Finer ? Variant::Faster : Variant::Finer;

// Chords of harmonic tones that change twice a second, a bass line and
// noisy hits, different in the two channels.
const std::vector<std::vector<float>> &music()
{
    static const std::vector<std::vector<float>> audio = [] {
        std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
        std::mt19937 random(1);
        std::uniform_real_distribution<float> noise(-1, 1);
        const double chords[4][3] = {{261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}};
        for (int i = 0; i < frames; ++i) {
            const double t = i / rate;
            const auto &chord = chords[(i / 22050) % 4];
            double left = 0.3 * std::sin(2 * std::numbers::pi * chord[0] / 4 * t);
            double right = left;
            for (int n = 0; n < 3; ++n)
                for (int h = 1; h <= 5; ++h) {
                    const double tone = std::sin(2 * std::numbers::pi * chord[n] * h * t + n) / (h * h);
                    (n == 1 ? right : left) += 0.15 * tone;
                    (n == 1 ? left : right) += 0.05 * tone;
                }
            const double sinceHit = std::fmod(t, 0.25);
            const double hit = sinceHit < 0.05 ? 0.25 * std::exp(-sinceHit * 80) * noise(random) : 0.0;
            channels[0][i] = static_cast<float>(0.5 * left + hit);
            channels[1][i] = static_cast<float>(0.5 * right - 0.7 * hit);
        }
        return channels;
    }();
    return audio;
}

void reportRate(benchmark::State &state)
{
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Rubber Band as an application would use it on its own: 1024 frames in,
// whatever is ready out.
class DirectRubberBand {
public:
    DirectRubberBand(Variant variant, bool keepFormants)
        : stretcher(static_cast<std::size_t>(rate), 2,
                    tivoro::pitchshift::rubberBandOptions(variant)
                        | (keepFormants ? Stretcher::OptionFormantPreserved : Stretcher::OptionFormantShifted),
                    1.0, tivoro::pitchshift::frequencyFactor(static_cast<float>(semitones)))
        , output(2, std::vector<float>(8192))
        , outputs{output[0].data(), output[1].data()}
    {
        stretcher.setMaxProcessSize(block);
    }

    void process(const float *const *inputs)
    {
        stretcher.process(inputs, block, false);
        for (int available = stretcher.available(); available > 0; available = stretcher.available())
            stretcher.retrieve(outputs, std::min<std::size_t>(available, 8192));
        benchmark::DoNotOptimize(output[0].data());
    }

private:
    Stretcher stretcher;
    std::vector<std::vector<float>> output;
    float *outputs[2];
};

// ss_process and the engine it wraps, called directly, on the same audio
// with the same settings, block by block in turn: both see the same
// machine, so their ratio holds even when the machine is busy.
void libraryAgainstEngine(benchmark::State &state)
{
    const bool keepFormants = state.range(0) != 0;
    const auto &input = music();
    std::vector<std::vector<float>> output(2, std::vector<float>(block));
    float *outputs[] = {output[0].data(), output[1].data()};
    double libraryCpu = 0;
    double engineCpu = 0;
    for (auto _ : state) {
        void *handle = ss_new(2, keepFormants, rate, semitones);
        DirectRubberBand engine(builtVariant, keepFormants);
        for (int position = 0; position + block <= frames; position += block) {
            const float *inputs[] = {input[0].data() + position, input[1].data() + position};
            const double start = threadCpuSeconds();
            ss_process(handle, inputs, outputs, block);
            const double between = threadCpuSeconds();
            engine.process(inputs);
            const double end = threadCpuSeconds();
            libraryCpu += between - start;
            engineCpu += end - between;
        }
        benchmark::DoNotOptimize(output[0].data());
        ss_delete(handle);
    }
    const double audio = seconds * static_cast<double>(state.iterations());
    state.counters["ss_process_audio_s_per_cpu_s"] = audio / libraryCpu;
    state.counters["engine_audio_s_per_cpu_s"] = audio / engineCpu;
    state.counters["ss_process_cpu_vs_engine"] = libraryCpu / engineCpu;
}

void rubberBand(benchmark::State &state, Variant variant)
{
    const bool keepFormants = state.range(0) != 0;
    const auto &input = music();
    for (auto _ : state) {
        DirectRubberBand engine(variant, keepFormants);
        for (int position = 0; position + block <= frames; position += block) {
            const float *inputs[] = {input[0].data() + position, input[1].data() + position};
            engine.process(inputs);
        }
    }
    reportRate(state);
}

void otherEngine(benchmark::State &state)
{
    rubberBand(state, otherVariant);
}

// SoundTouch takes interleaved samples and has no formant option.
void soundTouch(benchmark::State &state)
{
    const auto &input = music();
    std::vector<float> interleaved(2 * block);
    std::vector<float> output(2 * 8192);
    for (auto _ : state) {
        soundtouch::SoundTouch touch;
        touch.setSampleRate(static_cast<unsigned>(rate));
        touch.setChannels(2);
        touch.setPitchSemiTones(semitones);
        for (int position = 0; position + block <= frames; position += block) {
            for (int i = 0; i < block; ++i) {
                interleaved[2 * i] = input[0][position + i];
                interleaved[2 * i + 1] = input[1][position + i];
            }
            touch.putSamples(interleaved.data(), block);
            while (touch.receiveSamples(output.data(), 8192) > 0) {
            }
        }
        benchmark::DoNotOptimize(output.data());
    }
    reportRate(state);
}

} // namespace

BENCHMARK(libraryAgainstEngine)->Name("ss_process_and_engine")->ArgName("formants")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(otherEngine)->Name("other_rubberband_engine")->ArgName("formants")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(soundTouch)->Name("soundtouch")->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
