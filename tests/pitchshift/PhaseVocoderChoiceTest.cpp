// The phase vocoder in each build its loops have (any processor, AVX2 and
// FMA), chosen through the instruction-set limit as the FFT is: each shifts
// as it should, gives the same samples however the stream is cut, and the
// two agree to far below hearing.
#include "CpuDispatch.h"
#include "PhaseVocoderChoice.h"
#include "PhaseVocoderEngine.h"
#include "PitchShiftSettings.h"
#include "PitchShifter.h"
#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace tivoro;
using namespace tivoro::pitchshift;
using Channels = std::vector<std::vector<float>>;

// Engines made while one lives take no more than `set`; the limit is lifted
// again when it goes, whatever the test did.
class InstructionSetLimit {
public:
    explicit InstructionSetLimit(cpu::InstructionSet set) { cpu::limitTo(set); }
    ~InstructionSetLimit() { cpu::limitTo(cpu::InstructionSet::Avx2); }
    InstructionSetLimit(const InstructionSetLimit &) = delete;
    InstructionSetLimit &operator=(const InstructionSetLimit &) = delete;
};

bool isPortableBuild(const PitchEngine &engine)
{
    // This unit names no build, so PhaseVocoderEngine is the portable one.
    return dynamic_cast<const PhaseVocoderEngine *>(&engine) != nullptr;
}

constexpr double rate = 44100;
constexpr double low = 330;
constexpr double high = 1250;
constexpr float lowLevel[2] = {0.30f, 0.12f};
constexpr float highLevel[2] = {0.10f, 0.25f};
constexpr double burstAt = 1.2; // seconds

// Two tones panned apart (each channel its own levels and phases), and a
// burst of noise in both channels, so that the onset path runs as well as
// the steady one.
Channels fixture()
{
    const int frames = static_cast<int>(2.0 * rate);
    Channels input(2, std::vector<float>(frames));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    const int burst = static_cast<int>(burstAt * rate);
    for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        const float hit = i >= burst && i < burst + 441 ? noise(random) : 0.0f;
        for (int c = 0; c < 2; ++c)
            input[c][i] = lowLevel[c] * static_cast<float>(std::sin(2 * std::numbers::pi * low * t + 0.7 * c))
                        + highLevel[c] * static_cast<float>(std::sin(2 * std::numbers::pi * high * t - 0.4 * c)) + hit;
    }
    return input;
}

Channels shift(cpu::InstructionSet set, const Channels &input, bool keepFormants, double semitones, int block,
               bool &portable, int &latency)
{
    const InstructionSetLimit limit(set);
    auto engine = createPhaseVocoderEngine(rate);
    portable = isPortableBuild(*engine);
    PitchShifter shifter(std::move(engine), PitchShiftSettings::compute(2, keepFormants, rate, semitones));
    latency = shifter.latency();
    const int frames = static_cast<int>(input[0].size());
    Channels output(2, std::vector<float>(frames));
    for (int position = 0; position < frames; position += block) {
        const int n = std::min(block, frames - position);
        const float *in[] = {input[0].data() + position, input[1].data() + position};
        float *out[] = {output[0].data() + position, output[1].data() + position};
        shifter.process(in, out, n);
    }
    return output;
}

// The difference's power over the signal's, dB.
double differenceDb(const Channels &a, const Channels &b)
{
    double difference = 0;
    double signal = 0;
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = 0; i < a[c].size(); ++i) {
            const double d = static_cast<double>(a[c][i]) - b[c][i];
            difference += d * d;
            signal += static_cast<double>(a[c][i]) * a[c][i];
        }
    return difference > 0 ? 10 * std::log10(difference / signal) : -400.0;
}

std::vector<cpu::InstructionSet> setsOfThisProcessor()
{
    std::vector<cpu::InstructionSet> sets{cpu::InstructionSet::Portable};
    if (cpu::processorHasAvx2())
        sets.push_back(cpu::InstructionSet::Avx2);
    return sets;
}

const char *nameOf(cpu::InstructionSet set)
{
    return set == cpu::InstructionSet::Avx2 ? "AVX2 and FMA" : "portable";
}

} // namespace

TEST(PhaseVocoderChoice, theInstructionSetLimitChoosesTheBuild)
{
    bool portable = false;
    int latency = 0;
    const Channels input(2, std::vector<float>(4096));
    shift(cpu::InstructionSet::Portable, input, true, 5, 1024, portable, latency);
    EXPECT_TRUE(portable) << "limited to the portable set, the engine still ran its loops for AVX2";
    if (!cpu::processorHasAvx2())
        GTEST_SKIP() << "this processor has no AVX2 and FMA: only the portable build runs here";
    shift(cpu::InstructionSet::Avx2, input, true, 5, 1024, portable, latency);
    EXPECT_FALSE(portable) << "on a processor with AVX2 and FMA and no limit, the engine is the portable build";
}

TEST(PhaseVocoderChoice, eachBuildShiftsRightAtEveryBlockSizeAndTheyAgree)
{
    const Channels input = fixture();
    const double measureFrom = 0.3;       // seconds after the latency: the frames are full
    const double measureTo = burstAt - 0.1; // before the burst
    for (bool keepFormants : {false, true}) {
        for (double semitones : {-7.0, 5.0}) {
            SCOPED_TRACE(testing::Message() << (keepFormants ? "formants kept" : "formants free") << ", "
                                            << semitones << " semitones");
            const double ratio = std::pow(2.0, semitones / 12);
            std::vector<Channels> byBuild;
            for (cpu::InstructionSet set : setsOfThisProcessor()) {
                SCOPED_TRACE(nameOf(set));
                bool portable = false;
                int latency = 0;
                const Channels output = shift(set, input, keepFormants, semitones, 1024, portable, latency);
                EXPECT_EQ(portable, set == cpu::InstructionSet::Portable);
                // Each tone where a true shift puts it, at its channel's level.
                const int begin = latency + static_cast<int>(measureFrom * rate);
                const int end = latency + static_cast<int>(measureTo * rate);
                for (int c = 0; c < 2; ++c) {
                    SCOPED_TRACE(testing::Message() << "channel " << c);
                    for (const auto &[frequency, level] : {std::pair{low, lowLevel[c]}, std::pair{high, highLevel[c]}}) {
                        const double expected = frequency * ratio;
                        const SignalAnalysis::Component found = SignalAnalysis::strongestBetween(
                            output[c], begin, end, 0.97 * expected, 1.03 * expected, 1.0, rate);
                        EXPECT_LT(std::abs(SignalAnalysis::cents(found.frequency, expected)), 5.0) << frequency << " Hz";
                        // Kept formants move a tone's level by the envelope's slope between the
                        // two frequencies; a few dB, never a lost tone.
                        const double tolerance = keepFormants ? 6.0 : 1.0;
                        EXPECT_LT(std::abs(20 * std::log10(found.amplitude / level)), tolerance) << frequency << " Hz";
                    }
                }
                // The same samples however the stream is cut.
                for (int block : {1, 37, 333, 4096}) {
                    bool again = false;
                    int sameLatency = 0;
                    const Channels cut = shift(set, input, keepFormants, semitones, block, again, sameLatency);
                    EXPECT_EQ(sameLatency, latency);
                    EXPECT_EQ(cut, output) << "in blocks of " << block << ": " << differenceDb(output, cut) << " dB";
                }
                byBuild.push_back(output);
            }
            // The builds round differently (the FFT's vectors, fused
            // multiply-adds): about -120 dB apart once the frames are full
            // of the tones, far below hearing. Over the first frames, which
            // hold little more than rounding noise, the two may tell a
            // different peak or onset in a bin; kept formants carry the
            // envelope of those frames a few frames on, halving each frame,
            // so that the whole stream agrees to about -60 dB only. A loop
            // that went wrong in one build alone is far louder than either.
            // With formants kept, the level's slow correction also sums each
            // build's own rounding over a fifth of a second and follows it,
            // so the builds keep a gain about 1e-4 apart (some -80 dB)
            // long after the frames have filled.
            if (byBuild.size() == 2) {
                const int from = static_cast<int>(measureFrom * rate) + 4096;
                Channels portableTail(2);
                Channels avx2Tail(2);
                for (int c = 0; c < 2; ++c) {
                    portableTail[c].assign(byBuild[0][c].begin() + from, byBuild[0][c].end());
                    avx2Tail[c].assign(byBuild[1][c].begin() + from, byBuild[1][c].end());
                }
                EXPECT_LT(differenceDb(portableTail, avx2Tail), keepFormants ? -75.0 : -100.0);
                EXPECT_LT(differenceDb(byBuild[0], byBuild[1]), -50.0);
            }
        }
    }
}
