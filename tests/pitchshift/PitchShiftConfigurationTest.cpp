// The configuration that ss_new hands to the engine, read back from an engine
// that records its calls.
#include "PitchShiftSettings.h"
#include "RecordingPitchEngine.h"
#include "signalsmith.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

using Call = RecordingPitchEngine::Call;

namespace {

// Expected block and interval are 0.12 and 0.03 times the rate with the fraction dropped: 44100
// gives 5292 and 1323, and 11025 gives 1323 and 330.
struct RateCase {
    double sampleRate;
    int block;
    int interval;
};

// 22050 and 11025: the 0.03 multiple has a fraction (661.5, 330.75) that is
// cut down. 25000/3 Hz: in double precision 0.12 x rate is just above 1000,
// but the rate rounded to single precision first gives just below.
const RateCase rateCases[] = {
    {44100, 5292, 1323},
    {48000, 5760, 1440},
    {22050, 2646, 661},
    {11025, 1323, 330},
    {96000, 11520, 2880},
    {25000.0 / 3.0, 999, 249},
};

// Pairs a library handle with the recording engine behind it, so a test can drive the C functions
// and then read what reached the engine. Because the destructor deletes the handle, the engine is
// also released when a failed ASSERT leaves the test early.
class Handle {
public:
    Handle(int channels, int keepFormants, double sampleRate, double semitones)
        : handle(ss_new(channels, keepFormants, sampleRate, semitones))
        , engine(RecordingPitchEngine::latest())
    {
    }
    ~Handle() { ss_delete(handle); }
    // Must stay declared before engine: members are initialised in declaration order, and latest()
    // has to be asked after ss_new has made the new engine.
    void *handle;
    // Borrowed, not owned. ss_delete destroys the engine along with the handle, so this pointer
    // must not be used after that.
    RecordingPitchEngine *engine;
};

} // namespace

TEST(PitchShiftConfiguration, blockAndIntervalAreCutDownFromTheRate)
{
    for (const auto &rateCase : rateCases) {
        SCOPED_TRACE(testing::Message() << "rate " << rateCase.sampleRate);
        Handle h(2, 0, rateCase.sampleRate, 3.0);
        ASSERT_NE(h.engine, nullptr);
        // The comparison is exact, so the rate must arrive in double precision. 25000/3 has no
        // exact float value and would fail here if it were rounded on the way.
        EXPECT_EQ(h.engine->sampleRate, rateCase.sampleRate);
        ASSERT_FALSE(h.engine->calls.empty());
        // The casts are needed because an int variable inside braces does not convert to double
        // implicitly. The block comes before the interval in the recorded arguments.
        EXPECT_EQ(h.engine->calls.front(), (Call{"configure", {2, double(rateCase.block), double(rateCase.interval), 0}}));
    }
}

TEST(PitchShiftConfiguration, transpositionTakesSemitonesAndTheTonalityLimitInSinglePrecision)
{
    // The expected limit is 8000 divided by the rate, rounded to float: 8000 / 48000 gives
    // 0.16666667 and 8000 / 22050 gives 0.36281180. The digits spell out the exact float values,
    // so the test can compare with equality instead of a tolerance.
    const struct {
        double sampleRate;
        double semitones;
        float expectedLimit;
    } cases[] = {
        {44100, 0, 0.18140590190887451171875f}, // 8000 / 44100
        {48000, 3, 0.16666667163372039794921875f},
        {22050, -12, 0.3628118038177490234375f},
        {44100, 1.0 / 3.0, 0.18140590190887451171875f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.sampleRate << ", semitones " << c.semitones);
        Handle h(1, 0, c.sampleRate, c.semitones);
        // With formants off, set-up makes two calls, configure and then the transposition. The
        // size is asserted first because the next line indexes the second one.
        ASSERT_EQ(h.engine->calls.size(), 2u);
        const Call &call = h.engine->calls[1];
        EXPECT_EQ(call.name, "setTransposeSemitones");
        // 1/3 tells the precisions apart: as a double it differs from the float 1/3 widened back
        // to double, so passing the caller's value through unrounded would fail.
        EXPECT_EQ(call.arguments[0], double(float(c.semitones)));
        EXPECT_EQ(call.arguments[1], double(c.expectedLimit));
    }
}

TEST(PitchShiftConfiguration, frequencyFactorIsExactAtWholeOctaves)
{
    // With factor 1 the engine keeps the tonality limit unchanged.
    EXPECT_EQ(tivoro::pitchshift::frequencyFactor(0.0f), 1.0);
    // 12 / 12 is exactly 1 and 2 to the power 1 is exactly 2, so equality holds. Three semitones
    // give 2 to the power 0.25, which is irrational and needs the tolerance used below.
    EXPECT_EQ(tivoro::pitchshift::frequencyFactor(12.0f), 2.0);
    EXPECT_EQ(tivoro::pitchshift::frequencyFactor(-12.0f), 0.5);
    EXPECT_NEAR(tivoro::pitchshift::frequencyFactor(3.0f), 1.189207115, 1e-7);
    // The division is done in single precision: 1/3 semitone / 12 as a float.
    EXPECT_EQ(tivoro::pitchshift::frequencyFactor(1.0f / 3.0f), std::pow(2.0, double((1.0f / 3.0f) / 12.0f)));
}

TEST(PitchShiftConfiguration, formantCallsOnlyWithTheFlag)
{
    // The flag counts as set for any non-zero value, which is why -1 and 7 stand beside 1. The
    // formant calls follow the transposition, and the checks by index further down rely on that
    // order.
    const struct {
        int flag;
        double sampleRate;
        std::vector<std::string> expectedNames;
    } cases[] = {
        {0, 44100, {"configure", "setTransposeSemitones"}},
        {1, 44100, {"configure", "setTransposeSemitones", "setFormantFactor", "setFormantBase"}},
        {-1, 48000, {"configure", "setTransposeSemitones", "setFormantFactor", "setFormantBase"}},
        {7, 22050, {"configure", "setTransposeSemitones", "setFormantFactor", "setFormantBase"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.flag);
        Handle h(2, c.flag, c.sampleRate, 5.0);
        std::vector<std::string> names;
        for (const auto &call : h.engine->calls)
            names.push_back(call.name);
        EXPECT_EQ(names, c.expectedNames);
        if (c.flag != 0) {
            EXPECT_EQ(h.engine->calls[2], (Call{"setFormantFactor", {1.0, 1.0}}));
            // The base is 200 divided by the rate in double precision and only then rounded to
            // float, about 0.004535 at 44100. Dividing in single precision could differ in the
            // last bit and fail the equality.
            EXPECT_EQ(h.engine->calls[3], (Call{"setFormantBase", {double(float(200.0 / c.sampleRate))}}));
        }
    }
}

TEST(PitchShiftConfiguration, processPassesTheSameFrameCountInAndOut)
{
    Handle h(2, 0, 44100, 3.0);
    float left[64] = {};
    float right[64] = {};
    float outLeft[64];
    float outRight[64];
    const float *inputs[] = {left, right};
    float *outputs[] = {outLeft, outRight};

    ss_process(h.handle, inputs, outputs, 64);
    // A second, much shorter call shows that the count follows each call and is not tied to the
    // configured block of 5292 samples.
    ss_process(h.handle, inputs, outputs, 1);

    ASSERT_EQ(h.engine->processCalls.size(), 2u);
    // Compares addresses, not samples: the engine must receive the caller's own channel arrays,
    // not copies of them.
    EXPECT_EQ(h.engine->processCalls[0].inputs, inputs);
    EXPECT_EQ(h.engine->processCalls[0].outputs, outputs);
    EXPECT_EQ(h.engine->processCalls[0].inputSamples, 64);
    EXPECT_EQ(h.engine->processCalls[0].outputSamples, 64);
    EXPECT_EQ(h.engine->processCalls[1].inputSamples, 1);
    EXPECT_EQ(h.engine->processCalls[1].outputSamples, 1);
    // Nothing changes the configuration once streaming.
    EXPECT_EQ(h.engine->calls.size(), 2u);
}

TEST(PitchShiftConfiguration, latencyIsInputPlusOutputLatency)
{
    Handle h(1, 1, 44100, -4.0);
    EXPECT_EQ(ss_latency(h.handle), 1234 + 567);
    // Changing the engine's figures after creation shows that ss_latency asks the engine on every
    // call. A sum stored by ss_new would still give 1801 here instead of 30.
    h.engine->reportedInputLatency = 10;
    h.engine->reportedOutputLatency = 20;
    EXPECT_EQ(ss_latency(h.handle), 30);
}

TEST(PitchShiftConfiguration, deleteFreesTheEngineAndIgnoresNull)
{
    // The count is shared by all engines in the process and may already be above zero, so the
    // tests compare differences, not absolute values.
    const int destroyedBefore = RecordingPitchEngine::destroyedCount();
    ss_delete(nullptr);
    EXPECT_EQ(RecordingPitchEngine::destroyedCount(), destroyedBefore);

    void *handle = ss_new(2, 0, 44100, 1.0);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(RecordingPitchEngine::latest(), nullptr);
    ss_delete(handle);
    EXPECT_EQ(RecordingPitchEngine::destroyedCount(), destroyedBefore + 1);
    EXPECT_EQ(RecordingPitchEngine::latest(), nullptr);
}

TEST(PitchShiftConfiguration, settingsAnEngineCannotTakeAreKeptInRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The first two columns go to ss_new and the last two are what must reach the engine.
    // Semitones are held to -36 to 36 and the rate to 8000 to 384000, with both ends accepted
    // unchanged. NaN has no nearest end: as semitones it becomes 0, as a rate 8000.
    const struct {
        double sampleRate;
        double semitones;
        double engineRate;
        float engineSemitones;
    } cases[] = {
        {48000, -36, 48000, -36.0f},
        {48000, -36.5, 48000, -36.0f},
        {48000, -39.3, 48000, -36.0f},
        {44100, 1e300, 44100, 36.0f},
        {44100, -inf, 44100, -36.0f},
        {44100, nan, 44100, 0.0f},
        {8000, 3, 8000, 3.0f},
        {7999, 3, 8000, 3.0f},
        {0, 3, 8000, 3.0f},
        {-1, 3, 8000, 3.0f},
        {nan, 3, 8000, 3.0f},
        {384000, 3, 384000, 3.0f},
        {inf, 3, 384000, 3.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.sampleRate << ", semitones " << c.semitones);
        Handle h(2, 1, c.sampleRate, c.semitones);
        EXPECT_EQ(h.engine->sampleRate, c.engineRate);
        // Expected values are computed from the settings already in range, so this test checks the
        // limiting and leaves the arithmetic to the tests above.
        const auto settings = tivoro::pitchshift::PitchShiftSettings::compute(2, true, c.engineRate, c.engineSemitones);
        // The formant flag is 1 here, so four calls are expected: configure, transposition,
        // formant factor and formant base, at indexes 0 to 3.
        ASSERT_EQ(h.engine->calls.size(), 4u);
        EXPECT_EQ(h.engine->calls[0].arguments[1], double(settings.blockSamples));
        EXPECT_EQ(h.engine->calls[1], (Call{"setTransposeSemitones", {c.engineSemitones, settings.tonalityLimit}}));
        EXPECT_EQ(h.engine->calls[3], (Call{"setFormantBase", {settings.formantBase}}));
        // The equality above would also hold if both sides were infinite, as a division by a zero
        // rate would make them, so finiteness is checked separately.
        EXPECT_TRUE(std::isfinite(h.engine->calls[1].arguments[1]));
    }
}

TEST(PitchShiftConfiguration, nothingNonFiniteLeavesTheLibrary)
{
    Handle h(2, 0, 44100, 3.0);
    const float inf = std::numeric_limits<float>::infinity();
    // The pattern repeats along the output, so 12 frames run through these six values twice in
    // each channel.
    h.engine->outputPattern = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.25f, -1.5f,
                               std::numeric_limits<float>::max()};
    float in[2][12] = {};
    float out[2][12];
    const float *inputs[] = {in[0], in[1]};
    float *outputs[] = {out[0], out[1]};
    ss_process(h.handle, inputs, outputs, 12);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 12; ++i) {
            // Places 0 to 2 of the pattern are not finite and must come out as 0. The rest must
            // pass unchanged, even -1.5 and the largest float, so no clipping to the range -1 to 1
            // is allowed. Sample 7 is place 1, infinity, and becomes 0; sample 10 is place 4 and
            // stays -1.5.
            const float expected = i % 6 < 3 ? 0.0f : h.engine->outputPattern[i % 6];
            EXPECT_EQ(out[c][i], expected) << "channel " << c << ", sample " << i;
        }
}

TEST(PitchShiftConfiguration, aHandleWithoutChannelsProcessesNothing)
{
    for (int channels : {0, -3}) {
        Handle h(channels, 0, 44100, 3.0);
        // A negative count reaches the engine as 0 and still gives a usable handle, unlike a count
        // above the limit, which gives null.
        EXPECT_EQ(h.engine->calls.front().arguments[0], 0.0);
        // Null arrays with a non-zero frame count: the call must return before it touches either
        // array or the engine.
        ss_process(h.handle, nullptr, nullptr, 1024);
        EXPECT_TRUE(h.engine->processCalls.empty());
    }
}

// A handle that cannot be made is null, whatever step runs out of memory,
// and nothing of it is left behind.
TEST(PitchShiftConfiguration, aHandleThatCannotBeMadeIsNull)
{
    // The formant flag is set in the ss_new call below, as the last two steps would otherwise
    // never be reached and could not fail.
    for (const char *step : {"create", "configure", "setTransposeSemitones", "setFormantFactor", "setFormantBase"}) {
        SCOPED_TRACE(step);
        RecordingPitchEngine::failingStep = step;
        const int destroyedBefore = RecordingPitchEngine::destroyedCount();
        const bool engineMade = std::string(step) != "create";
        void *handle = ss_new(2, 1, 44100, 3.0);
        // The failing step is static, so it is cleared before any check. Left set, it would make
        // later engines fail as well.
        RecordingPitchEngine::failingStep.clear();
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(RecordingPitchEngine::latest(), nullptr);
        // When creation itself fails there is no engine to destroy and the count stays put. At
        // every later step the engine exists already and must be destroyed exactly once.
        EXPECT_EQ(RecordingPitchEngine::destroyedCount(), destroyedBefore + (engineMade ? 1 : 0));
        ss_delete(handle);
    }
}

// More channels than any recording has: refused before an engine is made,
// however many (a clamped count would read past the caller's arrays).
TEST(PitchShiftConfiguration, channelCountsBeyondTheLimitGiveNoHandle)
{
    const int limit = tivoro::pitchshift::PitchShiftSettings::maxChannels;
    EXPECT_EQ(limit, 256);
    // 257 is the first count refused, and the largest int checks that the refusal does not depend
    // on arithmetic that could overflow.
    for (int channels : {limit + 1, 100000, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(channels);
        const int destroyedBefore = RecordingPitchEngine::destroyedCount();
        EXPECT_EQ(ss_new(channels, 0, 44100, 3.0), nullptr);
        // Holds only while no other engine is alive, so the handle at the limit is made after this
        // loop.
        EXPECT_EQ(RecordingPitchEngine::latest(), nullptr);
        EXPECT_EQ(RecordingPitchEngine::destroyedCount(), destroyedBefore);
    }
    Handle atTheLimit(limit, 0, 44100, 3.0);
    ASSERT_NE(atTheLimit.handle, nullptr);
    EXPECT_EQ(atTheLimit.engine->channelCount, limit);
}

// Every function takes the null handle that ss_new may give: the latency is
// 0, and nothing is read or written.
TEST(PitchShiftConfiguration, theNullHandleIsAccepted)
{
    float in[8] = {};
    float out[8];
    // 7 is a marker that neither silence nor the zero input could produce, so any write to the
    // output would show.
    std::fill(std::begin(out), std::end(out), 7.0f);
    const float *inputs[] = {in};
    float *outputs[] = {out};
    EXPECT_EQ(ss_latency(nullptr), 0);
    ss_process(nullptr, inputs, outputs, 8);
    ss_process(nullptr, nullptr, nullptr, 8);
    for (float sample : out)
        EXPECT_EQ(sample, 7.0f);
    ss_delete(nullptr);
}

// A block the engine cannot run for want of memory comes out silent, every
// sample of every channel, and the stream goes on with the next call.
TEST(PitchShiftConfiguration, aBlockWithoutMemoryComesOutSilent)
{
    Handle h(2, 0, 44100, 3.0);
    h.engine->outputPattern = {0.5f};
    float in[2][16] = {};
    float out[2][16];
    const float *inputs[] = {in[0], in[1]};
    float *outputs[] = {out[0], out[1]};
    // NaN compares unequal to everything, so a sample that the failed block leaves unwritten
    // cannot pass as silence.
    for (auto &channel : out)
        std::fill(std::begin(channel), std::end(channel), std::numeric_limits<float>::quiet_NaN());

    RecordingPitchEngine::failingStep = "process";
    ss_process(h.handle, inputs, outputs, 16);
    RecordingPitchEngine::failingStep.clear();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(out[c][i], 0.0f) << "channel " << c << ", sample " << i;

    ss_process(h.handle, inputs, outputs, 16);
    // The failed call is not recorded, so the count is 1 and not 2. The same handle then delivers
    // the engine's 0.5 again, checked at the last sample of the last channel.
    EXPECT_EQ(h.engine->processCalls.size(), 1u);
    EXPECT_EQ(out[1][15], 0.5f);
}
