/*
 * Keeps one ring per channel, with a single head and count for them all, so channels stay in step.
 * The tail is derived from those two, and work that crosses the ring's end is split into
 * contiguous runs. Frames written through writePointers() cannot be popped until commitWrite()
 * raises the count.
 */
#include "FrameQueue.h"

#include <algorithm>

namespace tivoro::pitchshift {

void FrameQueue::reset(int channels, int capacity)
{
    samples.assign(channels, std::vector<float>(capacity, 0.0f));
    tailPointers.assign(channels, nullptr);
    frameCapacity = capacity;
    head = 0;
    count = 0;
}

void FrameQueue::pushSilence(int frames)
{
    frames = std::min(frames, freeSpace());
    while (frames > 0) {
        const int run = std::min(frames, writableRun());
        const int start = tail();
        for (auto &channel : samples)
            std::fill_n(channel.begin() + start, run, 0.0f);
        count += run;
        frames -= run;
    }
}

int FrameQueue::tail() const
{
    return frameCapacity == 0 ? 0 : (head + count) % frameCapacity;
}

int FrameQueue::writableRun() const
{
    // A full queue has its tail on its head, which the test below would take for free space.
    if (count == frameCapacity)
        return 0;
    const int start = tail();
    // With capacity 8, head 6 and count 4 the tail is 2, so 4 frames fit before the head.
    return start >= head ? frameCapacity - start : head - start;
}

float *const *FrameQueue::writePointers()
{
    const int start = tail();
    for (std::size_t c = 0; c < samples.size(); ++c)
        tailPointers[c] = samples[c].data() + start;
    return tailPointers.data();
}

void FrameQueue::commitWrite(int frames)
{
    count += std::min(frames, writableRun());
}

void FrameQueue::pop(float *const *outputs, int offset, int frames)
{
    frames = std::min(frames, count);
    while (frames > 0) {
        const int run = std::min(frames, frameCapacity - head);
        for (std::size_t c = 0; c < samples.size(); ++c)
            std::copy_n(samples[c].begin() + head, run, outputs[c] + offset);
        head = (head + run) % frameCapacity;
        count -= run;
        offset += run;
        frames -= run;
    }
}

} // namespace tivoro::pitchshift
