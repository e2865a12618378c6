// 60 s of stereo 44.1 kHz music-like audio, 1024-frame blocks, +3 semitones:
// seconds of audio per CPU second through ss_process, through the engine it
// wraps called directly with the same settings, and through Rubber Band's
// other engine and SoundTouch.
#include "PhaseVocoderEngine.h"
#include "PitchShiftQuality.h"
#include "PitchShiftSettings.h"
#include "PitchShifter.h"
#include "RubberBandEngine.h"
#include "RubberBandTuning.h"
#include "signalsmith.h"

#include <SoundTouch.h>
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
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


// The engines as the library runs them (each inside a PitchShifter, as
// ss_new builds it), on the same audio, block by block in turn and each timed
// with the thread's CPU clock: the phase vocoder against Rubber Band R3, with
// R2 as a further reference.
std::unique_ptr<tivoro::pitchshift::PitchEngine> makeEngine(const std::string &name, double sampleRate)
{
    if (name == "PhaseVocoder")
        return std::make_unique<tivoro::pitchshift::PhaseVocoderEngine>(sampleRate);
    return std::make_unique<tivoro::pitchshift::RubberBandEngine>(
        sampleRate, name == "R2" ? Variant::Faster : Variant::Finer);
}

const char *const engineNames[] = {"PhaseVocoder", "R3", "R2"};

void enginesSideBySide(benchmark::State &state)
{
    const int channels = static_cast<int>(state.range(0));
    const bool keepFormants = state.range(1) != 0;
    const auto &stereo = music();
    // More channels: the stereo pair again, each later by a tenth of a
    // second per pair, so that no two channels are alike.
    std::vector<std::vector<float>> input(channels, std::vector<float>(frames));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            input[c][i] = stereo[c % 2][(i + (c / 2) * 4410) % frames];
    std::vector<std::vector<float>> output(channels, std::vector<float>(block));
    std::vector<const float *> inputs(channels);
    std::vector<float *> outputs(channels);
    for (int c = 0; c < channels; ++c)
        outputs[c] = output[c].data();
    double cpu[3] = {};
    for (auto _ : state) {
        std::vector<std::unique_ptr<tivoro::pitchshift::PitchShifter>> shifters;
        for (const char *name : engineNames)
            shifters.push_back(std::make_unique<tivoro::pitchshift::PitchShifter>(
                makeEngine(name, rate), tivoro::pitchshift::PitchShiftSettings::compute(channels, keepFormants, rate, semitones)));
        for (int position = 0; position + block <= frames; position += block) {
            for (int c = 0; c < channels; ++c)
                inputs[c] = input[c].data() + position;
            for (int e = 0; e < 3; ++e) {
                const double start = threadCpuSeconds();
                shifters[e]->process(inputs.data(), outputs.data(), block);
                cpu[e] += threadCpuSeconds() - start;
                benchmark::DoNotOptimize(output[0].data());
            }
        }
    }
    const double audio = seconds * static_cast<double>(state.iterations());
    state.counters["phase_vocoder_audio_s_per_cpu_s"] = audio / cpu[0];
    state.counters["r3_audio_s_per_cpu_s"] = audio / cpu[1];
    state.counters["r2_audio_s_per_cpu_s"] = audio / cpu[2];
    state.counters["phase_vocoder_vs_r3"] = cpu[1] / cpu[0];
}

// The sound of each engine, measured on test signals in the same run as the
// speed figures, printed as a table before them.
void printQuality()
{
    using namespace PitchShiftQuality;
    std::printf("| measure | PhaseVocoder | R3 | R2 |\n|---|---|---|---|\n");
    struct Row {
        std::string name;
        std::function<double(const EngineFactory &)> measure;
        const char *format;
    };
    auto worst = [](std::function<double(double)> of, std::initializer_list<double> points) {
        double result = 0;
        for (double p : points)
            result = std::max(result, of(p));
        return result;
    };
    auto largest = [](std::function<double(double)> of, double from, double to) {
        double result = -1e9;
        for (double p = from; p <= to; p += 1)
            result = std::max(result, of(p));
        return result;
    };
    std::vector<Row> rows;
    for (bool formants : {false, true}) {
        const std::string with = formants ? ", formants" : "";
        rows.push_back({"440 Hz tone, worst pitch error over -12..+12 st" + with + " (cents)",
                        [=](const EngineFactory &f) {
                            return largest([&](double st) { return std::abs(tone(f, 44100, st, formants).cents); }, -12, 12);
                        },
                        "%.3f"});
        rows.push_back({"440 Hz tone, largest spur over -12..+12 st" + with + " (dBc)",
                        [=](const EngineFactory &f) {
                            return largest([&](double st) { return tone(f, 44100, st, formants).spurDbc; }, -12, 12);
                        },
                        "%.1f"});
    }
    rows.push_back({"440 Hz tone, spur at -5 st, formants (dBc)",
                    [](const EngineFactory &f) { return tone(f, 44100, -5, true).spurDbc; }, "%.1f"});
    rows.push_back({"lag of a click minus ss_latency (mean of 8 clicks), worst over -12..+12 st at 44.1, 48, 96 kHz (ms)",
                    [&](const EngineFactory &f) {
                        return largest([&](double st) {
                            return worst([&](double r) { return std::abs(clickLag(f, r, st).meanErrorMs); }, {44100, 48000, 96000});
                        }, -12, 12);
                    },
                    "%.3f"});
    rows.push_back({"lag of a single click minus ss_latency, worst of all clicks, shifts and rates (ms)",
                    [&](const EngineFactory &f) {
                        return largest([&](double st) {
                            return worst([&](double r) { return clickLag(f, r, st).worstErrorMs; }, {44100, 48000, 96000});
                        }, -12, 12);
                    },
                    "%.3f"});
    rows.push_back({"vowel +5 st, formants: misfit to the unmoved envelope (dB)",
                    [](const EngineFactory &f) { return vowel(f, 5, true).misfitToKept; }, "%.2f"});
    rows.push_back({"vowel +5 st, formants: misfit to the shifted envelope (dB)",
                    [](const EngineFactory &f) { return vowel(f, 5, true).misfitToShifted; }, "%.2f"});
    for (double st : {3.0, -5.0}) {
        const std::string at = (st > 0 ? " +" : " ") + std::to_string(static_cast<int>(st)) + " st";
        rows.push_back({"click train" + at + ": energy in the 20 ms before each onset (dB re after)",
                        [=](const EngineFactory &f) { return clickTrain(f, st).preEchoDb; }, "%.1f"});
        rows.push_back({"click train" + at + ": rise time (ms)",
                        [=](const EngineFactory &f) { return clickTrain(f, st).riseTimeMs; }, "%.2f"});
        rows.push_back({"plucked melody" + at + ": energy in the 20 ms before each onset (dB re after)",
                        [=](const EngineFactory &f) { return pluckedMelody(f, st).preEchoDb; }, "%.1f"});
        rows.push_back({"plucked melody" + at + ": rise time (ms)",
                        [=](const EngineFactory &f) { return pluckedMelody(f, st).riseTimeMs; }, "%.2f"});
    }
    for (const Row &row : rows) {
        std::printf("| %s |", row.name.c_str());
        for (const char *name : engineNames) {
            const EngineFactory factory = [name](double r) { return makeEngine(name, r); };
            std::printf(" ");
            std::printf(row.format, row.measure(factory));
            std::printf(" |");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

} // namespace

BENCHMARK(enginesSideBySide)->Name("engines")->ArgNames({"channels", "formants"})->Args({2, 1})->Args({2, 0})->Args({6, 1})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(libraryAgainstEngine)->Name("ss_process_and_engine")->ArgName("formants")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(otherEngine)->Name("other_rubberband_engine")->ArgName("formants")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(soundTouch)->Name("soundtouch")->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    // --no-quality: the speed figures alone.
    bool quality = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-quality") == 0) {
            quality = false;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    if (quality)
        printQuality();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
