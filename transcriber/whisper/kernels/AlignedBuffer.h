#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

// An array of trivial values on a 64-byte boundary (a cache line, and
// what aligned vector loads want). Its contents start undefined: buffers
// reused across calls are never cleared for nothing.
template<typename T>
class AlignedBuffer
{
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t count) { resize(count); }
    ~AlignedBuffer() { std::free(items); }
    AlignedBuffer(AlignedBuffer &&other) noexcept
        : items(std::exchange(other.items, nullptr))
        , count(std::exchange(other.count, 0))
    {
    }
    AlignedBuffer &operator=(AlignedBuffer &&other) noexcept
    {
        std::swap(items, other.items);
        std::swap(count, other.count);
        return *this;
    }
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;

    // Grows to hold at least `wanted` items; keeps nothing when it grows.
    void resize(std::size_t wanted)
    {
        if (wanted <= count)
            return;
        std::free(items);
        const std::size_t bytes = (wanted * sizeof(T) + 63) / 64 * 64;
        items = static_cast<T *>(std::aligned_alloc(64, bytes));
        if (!items) {
            count = 0;
            throw std::bad_alloc();
        }
        count = wanted;
    }

    T *data() { return items; }
    const T *data() const { return items; }
    std::size_t size() const { return count; }
    T &operator[](std::size_t i) { return items[i]; }
    const T &operator[](std::size_t i) const { return items[i]; }

private:
    T *items = nullptr;
    std::size_t count = 0;
};
