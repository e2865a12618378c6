// The server calls ss_process from its audio loop: after the first call,
// which starts the stream, no call may touch the heap.
#include "AllocationCounter.h"
#include "signalsmith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

TEST(PitchShiftAllocation, countsAnAllocation)
{
    // The counter itself must see what the library would do.
    AllocationCounter counter;
    void *handle = ss_new(1, 0, 44100, 1);
    // Zero here would mean that the library's allocations bypass the counter, and the zeros
    // expected in the next test would then prove nothing.
    EXPECT_GT(counter.count(), 0);
    ss_delete(handle);
}

TEST(PitchShiftAllocation, processAllocatesNothingAfterTheFirstCall)
{
    const struct {
        int channels;
        int keepFormants;
        double semitones;
    } cases[] = {{2, 0, 3}, {2, 1, 3}, {1, 0, -12}, {2, 1, 7}};
    // Every call reads and writes from the start of these same buffers, so no block size below may
    // exceed this.
    const int longest = 44100;
    std::vector<std::vector<float>> input(2, std::vector<float>(longest));
    std::vector<std::vector<float>> output(2, std::vector<float>(longest));
    for (int i = 0; i < longest; ++i) {
        input[0][i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 330 * i / 44100.0));
        input[1][i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 523 * i / 44100.0));
    }
    const float *inputs[] = {input[0].data(), input[1].data()};
    float *outputs[] = {output[0].data(), output[1].data()};

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, formants " << c.keepFormants << ", "
                                        << c.semitones << " semitones");
        void *handle = ss_new(c.channels, c.keepFormants, 44100, c.semitones);
        ss_process(handle, inputs, outputs, 1024);
        // Counted first, checked after: a failing check allocates itself.
        std::vector<std::pair<int, long>> allocationsByBlock;
        long allocationsInLatency = 0;
        {
            AllocationCounter counter;
            // 4096 and 44100 exceed the 1024 frames of the first call, so a buffer that grew to
            // fit a longer block would show up; the smaller sizes around them exercise changes
            // both ways.
            for (int block : {1024, 1, 7, 4096, 44100, 64}) {
                const long before = counter.count();
                // Long blocks need fewer repeats: three calls of 44100 already stream 132300
                // frames, while twenty calls of 7 stream 140.
                const int calls = block >= 4096 ? 3 : 20;
                for (int call = 0; call < calls; ++call)
                    ss_process(handle, inputs, outputs, block);
                // The difference is taken as an argument, before emplace_back can grow the vector.
                // That growth is counted too, but it lands before the next reading of `before`, so
                // it is charged to no block.
                allocationsByBlock.emplace_back(block, counter.count() - before);
            }
            // A fresh reading leaves out what the loop's last emplace_back may have allocated.
            const long before = counter.count();
            ss_latency(handle);
            allocationsInLatency = counter.count() - before;
        }
        for (const auto &[block, allocations] : allocationsByBlock)
            EXPECT_EQ(allocations, 0) << "in calls of " << block << " frames";
        EXPECT_EQ(allocationsInLatency, 0) << "in ss_latency";
        ss_delete(handle);
    }
}
