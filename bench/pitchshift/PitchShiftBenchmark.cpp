// 60 s of stereo 44.1 kHz music-like audio, 1024-frame blocks, +3 semitones:
// seconds of audio per CPU second of the phase vocoder, Rubber Band R3 and
// (when the build has it) Signalsmith Stretch side by side, and at every
// shift from -12 to +12; through ss_process, through the engine it wraps
// called directly with the same settings, and through Rubber Band's other
// engine and SoundTouch.
#include "MethodFloor.h"
#include "PhaseVocoderChoice.h"
#include "PitchShiftQuality.h"
#include "PitchShiftSettings.h"
#include "PitchShifter.h"
#include "RubberBandEngine.h"
#include "RubberBandTuning.h"
#include "signalsmith.h"
#ifdef TIVORO_BENCH_SIGNALSMITH
#include "SignalsmithStretchEngine.h"
#endif

#include <SoundTouch.h>
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <tuple>
#include <string>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

namespace {

using Variant = tivoro::pitchshift::RubberBandVariant;
using Stretcher = RubberBand::RubberBandStretcher;

constexpr double rate = 44100;
constexpr double seconds = 60;
// 60 s at 44.1 kHz is 2,646,000 frames. The loops over them take whole blocks only, 2583 of them,
// so the last 1008 frames are not fed.
constexpr int frames = static_cast<int>(rate * seconds);
constexpr int block = 1024;
constexpr double semitones = 3;

constexpr Variant builtVariant = tivoro::pitchshift::builtRubberBandVariant;
// The variant the library was not built with, so that other_rubberband_engine completes the pair.
constexpr Variant otherVariant = builtVariant == Variant::Finer ? Variant::Faster : Variant::Finer;

// Chords of harmonic tones that change twice a second, a bass line and
// noisy hits, different in the two channels.
const std::vector<std::vector<float>> &music()
{
    // Built at the first call and kept, so the benchmarks all read the same samples. The generator
    // has a fixed seed, so the next run of the program gets the same noise.
    static const std::vector<std::vector<float>> audio = [] {
        std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
        std::mt19937 random(1);
        std::uniform_real_distribution<float> noise(-1, 1);
        const double chords[4][3] = {{261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}};
        for (int i = 0; i < frames; ++i) {
            const double t = i / rate;
            // 22050 frames are half a second, so the four chords come round every 2 s.
            const auto &chord = chords[(i / 22050) % 4];
            // Two octaves below the chord's lowest note, 65.4 Hz under the first chord, and equal
            // in both channels.
            double left = 0.3 * std::sin(2 * std::numbers::pi * chord[0] / 4 * t);
            double right = left;
            for (int n = 0; n < 3; ++n)
                for (int h = 1; h <= 5; ++h) {
                    // Five harmonics falling as 1 / (h * h), from 1 down to 1/25, with the note's
                    // number as phase so that the three notes do not start in step. The middle
                    // note leans right and the outer two left, three to one.
                    const double tone = std::sin(2 * std::numbers::pi * chord[n] * h * t + n) / (h * h);
                    (n == 1 ? right : left) += 0.15 * tone;
                    (n == 1 ? left : right) += 0.05 * tone;
                }
            // A burst every quarter second, cut after 50 ms, when it has faded to exp(-4), about
            // 2%. The right channel gets it inverted and at 0.7, so a part of the signal is out of
            // phase between the channels.
            const double sinceHit = std::fmod(t, 0.25);
            const double hit = sinceHit < 0.05 ? 0.25 * std::exp(-sinceHit * 80) * noise(random) : 0.0;
            channels[0][i] = static_cast<float>(0.5 * left + hit);
            channels[1][i] = static_cast<float>(0.5 * right - 0.7 * hit);
        }
        return channels;
    }();
    return audio;
}

// Counts the audio of all iterations and lets the library divide it by the benchmark's CPU time:
// one iteration that takes 1.5 CPU s reports 40.
void reportRate(benchmark::State &state)
{
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// CPU time of the calling thread alone: time spent waiting or given to other programs does not
// count, and neither does work done on another thread. Only the difference between two readings
// has a meaning.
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
    // The time ratio of 1.0 keeps the length, so only the pitch scale moves. outputs points into
    // the vectors of output, which therefore has to be declared, and so built, before it.
    DirectRubberBand(Variant variant, bool keepFormants)
        : stretcher(static_cast<std::size_t>(rate), 2,
                    tivoro::pitchshift::rubberBandOptions(variant)
                        | (keepFormants ? Stretcher::OptionFormantPreserved : Stretcher::OptionFormantShifted),
                    1.0, tivoro::pitchshift::frequencyFactor(static_cast<float>(semitones)))
        , output(2, std::vector<float>(8192))
        , outputs{output[0].data(), output[1].data()}
    {
        // Announces the largest block to come; process below must not pass more than this.
        stretcher.setMaxProcessSize(block);
    }

    void process(const float *const *inputs)
    {
        stretcher.process(inputs, block, false);
        // A call can leave nothing ready or more than the buffers hold, so it drains until
        // available() is no longer positive. Each retrieve writes over the one before, as only the
        // cost matters here.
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
        // Both are made anew in each iteration, and making them stays outside the readings, which
        // cover the process calls alone.
        void *handle = ss_new(2, keepFormants, rate, semitones);
        DirectRubberBand engine(builtVariant, keepFormants);
        for (int position = 0; position + block <= frames; position += block) {
            const float *inputs[] = {input[0].data() + position, input[1].data() + position};
            const double start = threadCpuSeconds();
            ss_process(handle, inputs, outputs, block);
            // One reading ends the first span and starts the second, so the two neither overlap
            // nor leave a gap.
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
    // Above 1 the library costs more than the engine alone: 3.3 CPU s against 3.0 gives 1.1.
    state.counters["ss_process_cpu_vs_engine"] = libraryCpu / engineCpu;
}

// Timed by the benchmark library's own clock around the whole iteration, so the figure includes
// building the stretcher, which the block-by-block readings above leave out.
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

// BENCHMARK takes a function of the state alone, so this one fixes the variant.
void otherEngine(benchmark::State &state)
{
    rubberBand(state, otherVariant);
}

// SoundTouch takes interleaved samples and has no formant option.
void soundTouch(benchmark::State &state)
{
    const auto &input = music();
    // The buffers are counted in floats, two to a frame, while putSamples and receiveSamples count
    // frames.
    std::vector<float> interleaved(2 * block);
    std::vector<float> output(2 * 8192);
    for (auto _ : state) {
        soundtouch::SoundTouch touch;
        touch.setSampleRate(static_cast<unsigned>(rate));
        touch.setChannels(2);
        touch.setPitchSemiTones(semitones);
        for (int position = 0; position + block <= frames; position += block) {
            // The interleaving lies inside the timed iteration, so its cost is part of the
            // SoundTouch figure.
            for (int i = 0; i < block; ++i) {
                interleaved[2 * i] = input[0][position + i];
                interleaved[2 * i + 1] = input[1][position + i];
            }
            touch.putSamples(interleaved.data(), block);
            // Drains what is ready, up to 8192 frames at a time, until a call returns 0; the
            // samples are dropped.
            while (touch.receiveSamples(output.data(), 8192) > 0) {
            }
        }
        benchmark::DoNotOptimize(output.data());
    }
    reportRate(state);
}


// The engines as the library runs them (each inside a PitchShifter, as
// ss_new builds it), on the same audio, block by block in turn and each timed
// with the thread's CPU clock: the phase vocoder against Rubber Band R3 and,
// when the build has it, Signalsmith Stretch.
std::unique_ptr<tivoro::pitchshift::PitchEngine> makeEngine(const std::string &name, double sampleRate)
{
    // A name that matches none of these tests falls through to Rubber Band: R2 gets the faster
    // variant, R3 and whatever else the finer one. Floor and R2 are not in engineNames, so
    // --engines cannot choose them.
    if (name == "PhaseVocoder")
        return tivoro::pitchshift::createPhaseVocoderEngine(sampleRate);
    if (name == "Floor")
        return std::make_unique<MethodFloor>(sampleRate);
#ifdef TIVORO_BENCH_SIGNALSMITH
    if (name == "Signalsmith")
        return std::make_unique<tivoro::pitchshift::SignalsmithStretchEngine>();
#endif
    return std::make_unique<tivoro::pitchshift::RubberBandEngine>(
        sampleRate, name == "R2" ? Variant::Faster : Variant::Finer);
}

// PhaseVocoder has to stay first, since the ratios and the verdicts take index 0 as the engine
// under test and the rest as its peers. speedPeer below copies the last name at start-up, before
// selectEngines can shorten the list, so --engines does not change it.
std::vector<std::string> engineNames = {
    "PhaseVocoder", "R3",
#ifdef TIVORO_BENCH_SIGNALSMITH
    "Signalsmith",
#endif
};

// The peer the speed goals name: Signalsmith Stretch when built, else R3.
const std::string speedPeer = engineNames.back();

// The table's engines, as --engines=A,B names them (all by default).
void selectEngines(const std::string &list)
{
    // Goes through engineNames rather than through the argument, so the order stays as built,
    // whatever order the user typed, and a name that is not in it is dropped without a message.
    std::vector<std::string> chosen;
    // Commas around both sides make it match whole names: ,R3, is found in ,PhaseVocoder,R3, but
    // would not be in ,R33,.
    for (const auto &name : engineNames)
        if (("," + list + ",").find("," + name + ",") != std::string::npos)
            chosen.push_back(name);
    engineNames = chosen;
}

std::vector<std::vector<float>> channelsOf(int channels, int length)
{
    // More channels: the stereo pair again, each later by a tenth of a
    // second per pair, so that no two channels are alike.
    const auto &stereo = music();
    std::vector<std::vector<float>> input(channels, std::vector<float>(length));
    // Channel 5, for example, is the right channel again, read 2 * 4410 = 8820 frames further on;
    // the modulo wraps to the start when the music runs out.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            input[c][i] = stereo[c % 2][(i + (c / 2) * 4410) % frames];
    return input;
}

// CPU seconds of each named engine over `length` frames of the music.
std::vector<double> runSideBySide(const std::vector<std::string> &names, int channels, bool keepFormants,
                                  double shift, int length)
{
    const auto input = channelsOf(channels, length);
    std::vector<std::vector<float>> output(channels, std::vector<float>(block));
    std::vector<const float *> inputs(channels);
    std::vector<float *> outputs(channels);
    for (int c = 0; c < channels; ++c)
        outputs[c] = output[c].data();
    // cpu[e] belongs to names[e], and the callers read the result by that order.
    std::vector<double> cpu(names.size(), 0.0);
    // Built ahead of the loop and so not timed. The shifters share one set of output buffers and
    // write over each other's sound, which is not read here.
    std::vector<std::unique_ptr<tivoro::pitchshift::PitchShifter>> shifters;
    for (const auto &name : names)
        shifters.push_back(std::make_unique<tivoro::pitchshift::PitchShifter>(
            makeEngine(name, rate), tivoro::pitchshift::PitchShiftSettings::compute(channels, keepFormants, rate, shift)));
    // Whole blocks only: the 20 s of the sweep are 882,000 frames, of which 861 blocks are run and
    // the last 336 frames left out.
    for (int position = 0; position + block <= length; position += block) {
        for (int c = 0; c < channels; ++c)
            inputs[c] = input[c].data() + position;
        // Every engine takes this block before any takes the next, so a slow spell of the machine
        // is spread over all of them.
        for (std::size_t e = 0; e < names.size(); ++e) {
            const double start = threadCpuSeconds();
            shifters[e]->process(inputs.data(), outputs.data(), block);
            cpu[e] += threadCpuSeconds() - start;
            benchmark::DoNotOptimize(output[0].data());
        }
    }
    return cpu;
}

std::string counterName(const std::string &engine)
{
    // Puts an underscore before each capital but a leading one and lowers the case: PhaseVocoder
    // becomes phase_vocoder and R3 becomes r3.
    std::string name;
    for (char c : engine) {
        if (std::isupper(static_cast<unsigned char>(c)) && !name.empty())
            name += '_';
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

void enginesSideBySide(benchmark::State &state)
{
    const int channels = static_cast<int>(state.range(0));
    const bool keepFormants = state.range(1) != 0;
    const double shift = static_cast<double>(state.range(2));
    // Sized when the benchmark runs, after main has let --engines shorten the list.
    std::vector<double> cpu(engineNames.size(), 0.0);
    for (auto _ : state) {
        const auto once = runSideBySide(engineNames, channels, keepFormants, shift, frames);
        for (std::size_t e = 0; e < cpu.size(); ++e)
            cpu[e] += once[e];
    }
    const double audio = seconds * static_cast<double>(state.iterations());
    for (std::size_t e = 0; e < engineNames.size(); ++e)
        state.counters[counterName(engineNames[e]) + "_audio_s_per_cpu_s"] = audio / cpu[e];
    // The peer's CPU time over the phase vocoder's, so above 1 the phase vocoder is the faster: 6
    // s against 2 s gives 3.
    for (std::size_t e = 1; e < engineNames.size(); ++e)
        state.counters["phase_vocoder_vs_" + counterName(engineNames[e])] = cpu[e] / cpu[0];
}

// Every whole shift from -12 to +12, stereo and 6 channels with formants,
// 20 s of the music each: the phase vocoder against the speed goals' peer
// and against its method's floor (its transforms, windows, overlap-add and
// resampler alone, MethodFloor).
void shiftSweep(benchmark::State &state)
{
    const int channels = static_cast<int>(state.range(0));
    // A list of its own, which --engines does not shorten. The indexes below rest on its order:
    // cpu[0] is the phase vocoder, cpu[1] the peer and cpu[2] the floor.
    const std::vector<std::string> names{"PhaseVocoder", speedPeer, "Floor"};
    const int length = static_cast<int>(20 * rate);
    // The two worsts run opposite ways. The speed ratio is worst at its smallest, so it starts
    // above any real ratio; the cost over the floor is worst at its largest, so it starts at 0.
    double worst = 1e9;
    double worstAt = 0;
    double worstFloor = 0;
    double worstFloorAt = 0;
    for (auto _ : state) {
        for (int st = -12; st <= 12; ++st) {
            // Formants are kept at each shift. MethodFloor ignores that setting, so whatever the
            // phase vocoder spends on formants counts in its distance from the floor.
            const auto cpu = runSideBySide(names, channels, true, st, length);
            const double ratio = cpu[1] / cpu[0];
            const double overFloor = cpu[0] / cpu[2];
            // The counters keep only the worst shifts, so each one is logged here. 20 is the
            // length run in seconds, which makes 20 / cpu the audio seconds per CPU second; it has
            // to change together with length.
            std::fprintf(stderr, "%d channels, shift %+d st: phase vocoder %.1f, %s %.1f, floor %.1f audio s per CPU s, "
                         "ratio %.2f, phase vocoder / floor %.2f\n", channels, st, 20 / cpu[0], speedPeer.c_str(),
                         20 / cpu[1], 20 / cpu[2], ratio, overFloor);
            // The comparison is strict, so among equal ratios the lowest shift is the one
            // reported.
            if (ratio < worst) {
                worst = ratio;
                worstAt = st;
            }
            if (overFloor > worstFloor) {
                worstFloor = overFloor;
                worstFloorAt = st;
            }
        }
    }
    state.counters["worst_phase_vocoder_vs_" + counterName(speedPeer)] = worst;
    state.counters["worst_at_semitones"] = worstAt;
    state.counters["worst_phase_vocoder_over_floor"] = worstFloor;
    state.counters["worst_floor_at_semitones"] = worstFloorAt;
}

// The sound of each engine, measured on test signals in the same run as the
// speed figures, printed as a table before them, with the better peer and
// whether the phase vocoder is at least as good.
enum class Better { Lower, Higher };

// The engine whose column is being measured.
std::string measuring;

// Prints a Markdown table to stdout in two stages: the rows are first listed with the functions
// that measure them, then those whose name contains the given text are measured and judged one by
// one. Listing runs no engine, so a filter saves the whole time of the rows it leaves out.
void printQuality(const std::string &only)
{
    using namespace PitchShiftQuality;
    std::printf("| measure |");
    for (const auto &name : engineNames)
        std::printf(" %s |", name.c_str());
    std::printf(" better peer | goal | phase vocoder meets it |\n|---|");
    // The three extra columns are the better peer, the goal and the verdict.
    for (std::size_t e = 0; e < engineNames.size() + 3; ++e)
        std::printf("---|");
    std::printf("\n");
    // format has to take exactly one double, as it prints both the measured values and the goal. A
    // row without a goal is judged against the better peer alone.
    struct Row {
        std::string name;
        std::function<double(const EngineFactory &)> measure;
        const char *format;
        Better better;
        // A fixed goal instead of the better peer, where there is one.
        std::optional<double> goal = std::nullopt;
    };
    // Starts at 0, so it suits only measures where 0 is the best value, such as errors. largest
    // below starts far under any level, so that negative dB values survive: spurs of -70 and -65
    // give -65, where a start at 0 would give 0.
    auto worst = [](std::function<double(double)> of, std::initializer_list<double> points) {
        double result = 0;
        for (double p : points)
            result = std::max(result, of(p));
        return result;
    };
    // Steps of 1 between whole numbers add up without rounding, so -12 to 12 takes in both ends,
    // 25 points.
    auto largest = [](std::function<double(double)> of, double from, double to) {
        double result = -1e9;
        for (double p = from; p <= to; p += 1)
            result = std::max(result, of(p));
        return result;
    };
    std::vector<Row> rows;
    for (bool formants : {false, true}) {
        const std::string with = formants ? ", formants" : "";
        // The outer functions run after this loop has ended, so they hold copies of formants and
        // largest. The inner ones can use references, because largest calls them before it
        // returns.
        rows.push_back({"440 Hz tone, worst pitch error over -12..+12 st" + with + " (cents)",
                        [=](const EngineFactory &f) {
                            return largest([&](double st) { return std::abs(tone(f, 44100, st, formants).cents); }, -12, 12);
                        },
                        "%.3f", Better::Lower, 1.0});
        // The highest spur is the worst one, so the goal asks for -60 dBc or lower at every shift.
        rows.push_back({"440 Hz tone, largest spur over -12..+12 st" + with + " (dBc)",
                        [=](const EngineFactory &f) {
                            return largest([&](double st) { return tone(f, 44100, st, formants).spurDbc; }, -12, 12);
                        },
                        "%.1f", Better::Lower, -60.0});
    }
    rows.push_back({"440 Hz tone, spur at -5 st, formants (dBc)",
                    [](const EngineFactory &f) { return tone(f, 44100, -5, true).spurDbc; }, "%.1f", Better::Lower, -60.0});
    // One figure takes 25 shifts at 3 rates, 75 measurements for each engine. The absolute value
    // counts a click that comes early as much as one that comes late.
    rows.push_back({"lag of a click minus ss_latency (mean of 8 clicks), worst over -12..+12 st at 44.1, 48, 96 kHz (ms)",
                    [&](const EngineFactory &f) {
                        return largest([&](double st) {
                            return worst([&](double r) { return std::abs(clickLag(f, r, st).meanErrorMs); }, {44100, 48000, 96000});
                        }, -12, 12);
                    },
                    "%.3f", Better::Lower, 0.5});
    // Reads the worst click where the row above reads the mean, so that a single stray click
    // cannot hide among the others.
    rows.push_back({"lag of a single click minus ss_latency, worst of all clicks, shifts and rates (ms)",
                    [&](const EngineFactory &f) {
                        return largest([&](double st) {
                            return worst([&](double r) { return clickLag(f, r, st).worstErrorMs; }, {44100, 48000, 96000});
                        }, -12, 12);
                    },
                    "%.3f", Better::Lower, 1.0});
    rows.push_back({"vowel +5 st, formants: misfit to the unmoved envelope (dB)",
                    [](const EngineFactory &f) { return vowel(f, 5, true).misfitToKept; }, "%.2f", Better::Lower, 3.0});
    // The counterpart of the row above, and better when higher: an engine that leaves the envelope
    // in place has to lie far from the shifted one, here by at least 8 dB.
    rows.push_back({"vowel +5 st, formants: misfit to the shifted envelope (dB)",
                    [](const EngineFactory &f) { return vowel(f, 5, true).misfitToShifted; }, "%.2f", Better::Higher, 8.0});
    for (double st : {3.0, -5.0}) {
        // to_string writes a minus but no plus, so the plus is added by hand to give +3 st beside
        // -5 st.
        const std::string at = (st > 0 ? " +" : " ") + std::to_string(static_cast<int>(st)) + " st";
        // This row and the next three have no goal, so their verdict depends on the better peer.
        rows.push_back({"click train" + at + ": energy in the 20 ms before each onset (dB re after)",
                        [=](const EngineFactory &f) { return clickTrain(f, st).preEchoDb; }, "%.1f", Better::Lower});
        rows.push_back({"click train" + at + ": rise time (ms)",
                        [=](const EngineFactory &f) { return clickTrain(f, st).riseTimeMs; }, "%.2f", Better::Lower});
        rows.push_back({"plucked melody" + at + ": energy in the 20 ms before each onset (dB re after)",
                        [=](const EngineFactory &f) { return pluckedMelody(f, st).preEchoDb; }, "%.1f", Better::Lower});
        rows.push_back({"plucked melody" + at + ": rise time (ms)",
                        [=](const EngineFactory &f) { return pluckedMelody(f, st).riseTimeMs; }, "%.2f", Better::Lower});
    }
    // The harder signals, each at the same six shifts.
    for (double st : {-12.0, -5.0, -1.0, 1.0, 5.0, 12.0}) {
        // Each shift adds ten rows, four of them for the two sung pitches, which makes 60 in all.
        const std::string at = std::string(st > 0 ? " +" : " ") + std::to_string(static_cast<int>(st)) + " st";
        for (double f0 : {220.0, 440.0}) {
            const std::string voice = "sung vowel " + std::to_string(static_cast<int>(f0)) + " Hz, 6 Hz vibrato," + at;
            rows.push_back({voice + ", formants: f0 error (cents RMS)",
                            [=](const EngineFactory &f) { return vibratoVoice(f, f0, st).f0ErrorCents; }, "%.2f", Better::Lower});
            rows.push_back({voice + ", formants: envelope misfit (dB)",
                            [=](const EngineFactory &f) { return vibratoVoice(f, f0, st).envelopeMisfit; }, "%.2f", Better::Lower});
        }
        rows.push_back({"three-note chord" + at + ": note error (cents)",
                        [=](const EngineFactory &f) { return chord(f, st).noteErrorCents; }, "%.3f", Better::Lower});
        rows.push_back({"three-note chord" + at + ": energy off the partials (dB)",
                        [=](const EngineFactory &f) { return chord(f, st).offPartialsDb; }, "%.1f", Better::Lower});
        rows.push_back({"three-note chord" + at + ": partial-level wobble (dB)",
                        [=](const EngineFactory &f) { return chord(f, st).wobbleDb; }, "%.2f", Better::Lower});
        // The word flux in this name is read by the code: the verdict looks for it and then holds
        // the row to the better peer as well as to 0.95. Renaming the row would drop the first of
        // the two tests.
        rows.push_back({"dense mix" + at + ": spectral-flux correlation",
                        [=](const EngineFactory &f) { return denseMix(f, st).fluxCorrelation; }, "%.3f", Better::Higher, 0.95});
        rows.push_back({"dense mix" + at + ": energy before the drum hits (dB re after)",
                        [=](const EngineFactory &f) { return denseMix(f, st).preEchoDb; }, "%.1f", Better::Lower});
        rows.push_back({"speech-like bursts" + at + ", formants: pre-echo (dB re after)",
                        [=](const EngineFactory &f) { return speechBursts(f, st); }, "%.1f", Better::Lower});
    }
    // The stereo image, at every whole shift: each engine's run measured
    // once for the three rows that read it.
    static std::map<std::tuple<std::string, int, bool, bool, int>, StereoImage> images;
    auto imageAt = [](int channels, bool formants, bool delays, int st) {
        // The engine enters the key through measuring, which the print loop sets before each
        // measurement. Without it, every column would show the image of the first engine.
        const auto key = std::make_tuple(measuring, channels, formants, delays, st);
        auto found = images.find(key);
        if (found == images.end()) {
            const std::string name = measuring;
            const EngineFactory factory = [name](double r) { return makeEngine(name, r); };
            found = images.emplace(key, stereoImage(factory, channels, st, formants, delays)).first;
            const StereoImage &image = found->second;
            // Written only when an image is measured, not when it is found again, and to stderr,
            // so that the table on stdout stays whole.
            std::fprintf(stderr, "%s, %d channels, %+d st, formants %d, delays %d: coherence %.3f (input %.3f), "
                         "phase %.3f (input %.3f), errors %.3f / %.3f rad / %.3f dB; against what a shift keeps "
                         "%.3f / %.3f rad / %.3f dB\n", name.c_str(), channels, st,
                         formants, delays, image.outputCoherence, image.inputCoherence, image.outputPhase,
                         image.inputPhase, image.coherenceError, image.phaseError, image.downmixError,
                         image.keptCoherenceError, image.keptPhaseError, image.keptDownmixError);
        }
        return found->second;
    };
    // A mix's name in the rows, and one measure's worst over every whole
    // shift of it.
    const auto mixName = [](int channels, bool delays, bool formants) {
        // The rates here are only words: stereoImage is passed the channels but no rate, so these
        // labels have to follow the rates it uses.
        return "stereo image, " + std::to_string(channels) + " channels" + (channels == 2 ? " 48 kHz" : " 44.1 kHz")
            + (delays ? ", panned by level and delays" : ", panned by level") + (formants ? ", formants" : "")
            + ", worst over -12..+12 st";
    };
    // The member pointer picks which of the six errors to read, so one function serves all these
    // rows. The factory it is handed goes unused, as imageAt makes its own from measuring.
    const auto worstOver = [=](int channels, bool formants, bool delays, double StereoImage::*field) {
        return [=](const EngineFactory &) {
            double result = 0;
            for (int st = -12; st <= 12; ++st)
                result = std::max(result, imageAt(channels, formants, delays, st).*field);
            return result;
        };
    };
    // Two channel counts, two ways of panning, and formants on or off make eight mixes. At 25
    // shifts each that is 200 runs per engine, shared by the 48 rows of this loop and the next,
    // which would otherwise need 1200.
    for (int channels : {2, 6})
        for (bool delays : {false, true})
            for (bool formants : {false, true}) {
                const std::string mix = mixName(channels, delays, formants) + ": ";
                const auto worstOf = [=](double StereoImage::*field) { return worstOver(channels, formants, delays, field); };
                rows.push_back({mix + "coherence, largest difference from the input's", worstOf(&StereoImage::coherenceError), "%.3f", Better::Lower, 0.02});
                rows.push_back({mix + "mean inter-channel phase difference, largest difference from the input's (rad)", worstOf(&StereoImage::phaseError),
                                "%.3f", Better::Lower, 0.05});
                rows.push_back({mix + "mono downmix level, largest difference from the input's (dB)", worstOf(&StereoImage::downmixError), "%.2f",
                                Better::Lower, 0.1});
            }
    // The same against what a shift can keep of the input (see StereoImage):
    // no goal of their own, they show where the differences above come
    // from.
    for (int channels : {2, 6})
        for (bool delays : {false, true})
            for (bool formants : {false, true}) {
                const std::string kept = std::string(" the input's below the band a shift keeps") + (formants && delays ? ", each delay over r" : "");
                const std::string mix = mixName(channels, delays, formants) + ", against" + kept + ": ";
                const auto worstOf = [=](double StereoImage::*field) { return worstOver(channels, formants, delays, field); };
                rows.push_back({mix + "coherence, largest difference", worstOf(&StereoImage::keptCoherenceError), "%.3f", Better::Lower});
                rows.push_back({mix + "mean inter-channel phase difference, largest difference (rad)", worstOf(&StereoImage::keptPhaseError), "%.3f",
                                Better::Lower});
                rows.push_back({mix + "mono downmix level, largest difference (dB)", worstOf(&StereoImage::keptDownmixError), "%.2f", Better::Lower});
            }
    // The mixes above already include this one at +7 st, so the image comes from the map at no new
    // cost, unless --rows has left those rows out.
    rows.push_back({"stereo image, 2 channels 48 kHz, panned by level and delays, +7 st: coherence (input's in the log)",
                    [&](const EngineFactory &) { return imageAt(2, false, true, 7).outputCoherence; }, "%.3f", Better::Higher});
    rows.push_back({"stereo image, 6 channels 44.1 kHz, panned by level and delays, +7 st: ch1-ch2 coherence",
                    [&](const EngineFactory &) { return imageAt(6, false, true, 7).outputCoherence; }, "%.3f", Better::Higher});
    rows.push_back({"sweep at 48 kHz: band edge, worst below the ideal edge over -12..-1 st (kHz)",
                    [](const EngineFactory &f) {
                        // Starts below any real difference, because an edge above the ideal gives
                        // a negative one that has to survive.
                        double result = -1e9;
                        // Downward shifts only, since these lower the top of the band: at -12 st
                        // an edge of 24 kHz moves to 12 kHz, while upward the sample rate itself
                        // is the limit.
                        for (int st = -12; st <= -1; ++st) {
                            const BandEdge edge = bandEdge(f, 48000, st);
                            result = std::max(result, edge.idealKHz - edge.edgeKHz);
                        }
                        return result;
                    },
                    "%.2f", Better::Lower, 0.5});
    // The ideal in the label is half the sample rate moved by the shift: 24 kHz * 2^(-5/12) =
    // 17.98 kHz.
    rows.push_back({"sweep at 48 kHz, -5 st: band edge (kHz; ideal 17.98)",
                    [](const EngineFactory &f) { return bandEdge(f, 48000, -5).edgeKHz; }, "%.2f", Better::Higher});
    // (Without formants the dense mix loses a few tenths of a dB in every
    // engine, its noise most: the row beside shows how much.)
    for (auto [voice, formants] : {std::pair{true, true}, std::pair{false, true}, std::pair{false, false}})
        rows.push_back({std::string(voice ? "sung vowel" : "dense mix") + (formants ? ", formants" : ", no formants")
                            + ": level change, largest over -12..+12 st (dB either way)",
                        [=](const EngineFactory &f) {
                            // The two mixes with formants have a goal of 0.5 dB; the one without
                            // has none and is held to the better peer.
                            double result = 0;
                            for (int st = -12; st <= 12; ++st) {
                                const double level = levelChangeDb(f, voice, st, formants);
                                std::fprintf(stderr, "%s, %s, formants %d, %+d st: level %+.2f dB\n", measuring.c_str(),
                                             voice ? "sung vowel" : "dense mix", formants, st, level);
                                // A gain and a loss count alike: levels of +0.4 and -0.6 dB give
                                // 0.6.
                                result = std::max(result, std::abs(level));
                            }
                            return result;
                        },
                        "%.2f", Better::Lower, formants ? std::optional<double>(0.5) : std::nullopt});
    for (double st : {3.0, 7.0, 12.0})
        rows.push_back({"dense mix +" + std::to_string(static_cast<int>(st)) + " st, formants: 12-17 kHz band's steps from window to window beyond the input's (dB)",
                        [=](const EngineFactory &f) { return highBandStepDb(f, st); }, "%.2f", Better::Lower, 1.0});
    rows.push_back({"ss_latency at 44.1 kHz, stereo: largest less smallest over -12..+12 st (samples)",
                    [](const EngineFactory &f) {
                        // Starts above any latency, and most at 0, so that the first shift sets
                        // both. The shifters are built and asked for their latency without being
                        // fed, and the goal of 0 is met only if all 25 answers are the same.
                        int least = 1 << 30;
                        int most = 0;
                        for (int st = -12; st <= 12; ++st) {
                            tivoro::pitchshift::PitchShifter shifter(f(44100), tivoro::pitchshift::PitchShiftSettings::compute(2, true, 44100, st));
                            least = std::min(least, shifter.latency());
                            most = std::max(most, shifter.latency());
                        }
                        return static_cast<double>(most - least);
                    },
                    "%.0f", Better::Lower, 0.0});
    // The budget of a call is the time its frames last: 64 / 48000 s is 1.33 ms, so the goal of
    // 0.15 allows 0.2 ms for the costliest call.
    rows.push_back({"64-frame calls at 48 kHz, stereo +3 st, formants: costliest call (share of its real-time budget)",
                    [](const EngineFactory &f) { return worstBlockShare(f, 48000, 64, 3); }, "%.3f", Better::Lower, 0.15});
    for (const Row &row : rows) {
        // Empty text is found in every name, so without --rows no row is skipped.
        if (row.name.find(only) == std::string::npos)
            continue;
        std::printf("| %s |", row.name.c_str());
        std::vector<double> values;
        for (const auto &name : engineNames) {
            // Has to be set before the measurement, since imageAt uses it to choose the engine and
            // the level rows to label their log.
            measuring = name;
            const EngineFactory factory = [name](double r) { return makeEngine(name, r); };
            values.push_back(row.measure(factory));
            std::printf(" ");
            std::printf(row.format, values.back());
            std::printf(" |");
        }
        // Turns both kinds of measure into lower is better, so the comparisons below need only one
        // form.
        auto score = [&](double v) { return row.better == Better::Higher ? -v : v; };
        // With a single engine there is no peer to compare with, so the row ends after its value.
        if (values.size() < 2) {
            std::printf("\n");
            std::fflush(stdout);
            continue;
        }
        // Index 0 is the engine under test, so the search for the better peer starts at 1. On a
        // tie the earlier name stays.
        std::size_t best = 1;
        for (std::size_t e = 2; e < values.size(); ++e)
            if (score(values[e]) < score(values[best]))
                best = e;
        // Rows with a goal of their own are held to it (the dense mix's
        // flux also to the better peer); the others to the better peer.
        const bool againstPeer = !row.goal || row.name.find("flux") != std::string::npos;
        // Take the flux row with values of 0.96, 0.97 and 0.95: the goal of 0.95 is met, but the
        // better peer has 0.97, so the verdict is no. Other rows with a goal skip the first test,
        // and rows without one skip the second.
        const bool met = (!againstPeer || score(values[0]) <= score(values[best]))
            && (!row.goal || score(values[0]) <= score(*row.goal));
        std::printf(" %s |", againstPeer ? engineNames[best].c_str() : "");
        if (row.goal) {
            std::printf(" %s ", row.better == Better::Higher ? "≥" : "≤");
            std::printf(row.format, *row.goal);
        }
        std::printf(" | %s |\n", met ? "yes" : "**no**");
        // Shows the row as soon as it is done, as the next one may take long to measure.
        std::fflush(stdout);
    }
}

} // namespace

// The values in Args follow the order in which the function reads them with state.range. One
// iteration is enough, as it already runs 60 s of audio through each engine.
BENCHMARK(enginesSideBySide)->Name("engines")->ArgNames({"channels", "formants", "semitones"})->Args({2, 1, 3})->Args({2, 0, 3})->Args({6, 1, 3})->Iterations(1)->Unit(benchmark::kSecond);
// One iteration is 25 shifts of 20 s, so 500 s of audio for each of the three engines.
BENCHMARK(shiftSweep)->Name("shifts")->ArgName("channels")->Arg(2)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond);
// The time column covers both engines together, so the comparison has to be read from the
// counters.
BENCHMARK(libraryAgainstEngine)->Name("ss_process_and_engine")->ArgName("formants")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(otherEngine)->Name("other_rubberband_engine")->ArgName("formants")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(soundTouch)->Name("soundtouch")->Iterations(1)->Unit(benchmark::kSecond);

// Takes out the program's own flags, prints the quality table unless told not to, and then hands
// over to the benchmark library. The table comes before the library reads its flags, so
// --benchmark_filter does not shorten it; --rows, --engines and --no-quality do.
int main(int argc, char **argv)
{
    // --no-quality: the speed figures alone; --rows=TEXT: only the table's
    // rows whose measure contains TEXT; --engines=A,B: only those columns.
    bool quality = true;
    std::string only;
    // The header has no increment: when an argument is taken out, the next one slides into place i
    // and has to be looked at there.
    for (int i = 1; i < argc;) {
        const std::string argument = argv[i];
        // rfind from position 0 tests for a prefix. The 7 and 10 below are the lengths of --rows=
        // and --engines=, so substr returns what follows the equals sign.
        if (argument == "--no-quality" || argument.rfind("--rows=", 0) == 0 || argument.rfind("--engines=", 0) == 0) {
            if (argument == "--no-quality")
                quality = false;
            else if (argument.rfind("--rows=", 0) == 0)
                only = argument.substr(7);
            else
                selectEngines(argument.substr(10));
            // Closes the gap the flag leaves, so the library does not see it. With the arguments
            // prog --no-quality --x, --x moves from place 2 to place 1 and argc drops from 3 to 2.
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
        } else {
            ++i;
        }
    }
    // Runs after the whole command line has been read, so --engines and --rows take effect
    // wherever they stand in it.
    if (quality)
        printQuality(only);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
