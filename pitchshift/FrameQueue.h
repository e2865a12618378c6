#pragma once

#include <vector>

namespace tivoro::pitchshift {

// A first-in first-out queue of planar audio frames with a fixed capacity,
// allocated once by reset(): pushing and popping never allocate.
class FrameQueue {
public:
    void reset(int channels, int capacity);

    int size() const { return count; }
    int capacity() const { return frameCapacity; }
    int freeSpace() const { return frameCapacity - count; }

    void pushSilence(int frames);

    // Lets a producer write straight into the queue: the pointers address
    // writableRun() free frames in a row at the tail, commitWrite() makes
    // them part of the queue.
    int writableRun() const;
    float *const *writePointers();
    void commitWrite(int frames);

    // Moves `frames` (at most size()) from the head to outputs[c] + offset.
    void pop(float *const *outputs, int offset, int frames);

private:
    // Index of the first free frame.
    int tail() const;

    std::vector<std::vector<float>> samples;
    std::vector<float *> tailPointers;
    int frameCapacity = 0;
    int head = 0;
    int count = 0;
};

} // namespace tivoro::pitchshift
