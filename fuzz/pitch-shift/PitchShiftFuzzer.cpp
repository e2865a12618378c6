// The pitch-shift library through its four public functions, as any
// caller may use them: 1 to 8 channels, any sample rate a recording has,
// any shift, with or without formants, blocks of any size, any sample
// values (NaN, infinities and the largest floats included). The latency
// stays the same for the whole stream, every call writes every output
// sample it is given and nothing else, and no sample that comes out is
// NaN or infinite.

#include "signalsmith.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The settings and block being run, for the report of a broken promise.
char settings[256] = "";
const char *context()
{
    return settings;
}

// A broken promise ends the run like a crash, naming what broke.
[[noreturn]] void broken(const char *what, int line)
{
    std::fprintf(stderr, "%s:%d: %s does not hold%s\n", __FILE__, line, what, context());
    std::abort();
}
#define REQUIRE(condition) ((condition) ? void(0) : broken(#condition, __LINE__))

// A value the output never holds: every written sample replaces it.
constexpr float untouched = -1.0e30f;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const int channels = input.ConsumeIntegralInRange(1, 8);
    const int keepFormants = input.ConsumeBool() ? 1 : 0;
    const double rate = input.PickValueInArray({8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0,
                                                176400.0, 192000.0, input.ConsumeFloatingPointInRange(8000.0, 192000.0)});
    const double semitones = input.PickValueInArray({0.0, 12.0, -12.0, 24.0, -24.0, input.ConsumeFloatingPointInRange(-60.0, 60.0)});

    std::snprintf(settings, sizeof settings, " (ss_new(%d, %d, %.17g, %.17g))", channels, keepFormants, rate, semitones);
    void *handle = ss_new(channels, keepFormants, rate, semitones);
    REQUIRE(handle != nullptr);
    const int latency = ss_latency(handle);
    REQUIRE(latency >= 0);

    // Bounded work per input: a few blocks, at most half a second of audio.
    const int budget = int(rate / 2);
    int done = 0;
    std::vector<std::vector<float>> in(static_cast<std::size_t>(channels));
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
    std::vector<const float *> inputs(static_cast<std::size_t>(channels));
    std::vector<float *> outputs(static_cast<std::size_t>(channels));
    for (int block = 0; block < 6 && done < budget && input.remaining_bytes() > 0; ++block) {
        const int frames = input.PickValueInArray({1, 64, 256, 1024, 4096, input.ConsumeIntegralInRange(0, 8192)});
        const int count = std::min(frames, budget - done);
        const bool special = input.ConsumeBool();
        std::snprintf(settings, sizeof settings, " (ss_new(%d, %d, %.17g, %.17g), block %d of %d frames after %d, %s)",
                      channels, keepFormants, rate, semitones, block, count, done,
                      special ? "NaN, infinite, largest, smallest and unit samples" : "samples within +-1.5");
        // A sanitizer's report names the code, not the settings: replaying
        // with PITCH_FUZZ_SHOW=1 prints them before every block.
        static const bool show = std::getenv("PITCH_FUZZ_SHOW") != nullptr;
        if (show)
            std::fprintf(stderr, "running%s\n", context());
        for (int c = 0; c < channels; ++c) {
            in[std::size_t(c)].assign(std::size_t(count), 0.0f);
            for (float &sample : in[std::size_t(c)]) {
                if (input.remaining_bytes() == 0)
                    break;
                sample = special ? input.PickValueInArray({std::numeric_limits<float>::quiet_NaN(),
                                                           std::numeric_limits<float>::infinity(),
                                                           -std::numeric_limits<float>::infinity(),
                                                           std::numeric_limits<float>::max(),
                                                           -std::numeric_limits<float>::max(),
                                                           std::numeric_limits<float>::denorm_min(), 1.0f, -1.0f})
                                 : input.ConsumeFloatingPointInRange(-1.5f, 1.5f);
            }
            // One sample more than asked for: the library must not write it.
            out[std::size_t(c)].assign(std::size_t(count) + 1, untouched);
            inputs[std::size_t(c)] = in[std::size_t(c)].data();
            outputs[std::size_t(c)] = out[std::size_t(c)].data();
        }
        ss_process(handle, inputs.data(), outputs.data(), count);
        for (int c = 0; c < channels; ++c) {
            const std::vector<float> &written = out[std::size_t(c)];
            for (int i = 0; i < count; ++i) {
                REQUIRE(written[std::size_t(i)] != untouched);
                REQUIRE(std::isfinite(written[std::size_t(i)]));
            }
            REQUIRE(written[std::size_t(count)] == untouched);
        }
        REQUIRE(ss_latency(handle) == latency);
        done += count;
    }
    ss_delete(handle);
    return 0;
}
