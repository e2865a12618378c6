/*
 * Replaces the malloc family for the executable: each allocating call bumps a per-thread tally,
 * then goes on to glibc's own allocator. The tally moves only while an AllocationCounter lives on
 * that thread, and free passes straight through uncounted.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

// glibc's own allocator, under the names it exports for replacements.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

namespace {
// Both values belong to the thread, not to an instance, so a counter must be created, read and
// destroyed on one thread.
thread_local int activeCounters = 0;
thread_local long allocations = 0;

void noteAllocation()
{
    if (activeCounters > 0)
        ++allocations;
}
}

AllocationCounter::AllocationCounter()
{
    // Only the outermost counter resets the tally; a nested one carries on from the count so far.
    if (activeCounters++ == 0)
        allocations = 0;
}

AllocationCounter::~AllocationCounter()
{
    --activeCounters;
}

long AllocationCounter::count() const
{
    return allocations;
}

extern "C" {

void *malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size)
{
    noteAllocation();
    return __libc_realloc(pointer, size);
}

void *memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    void *pointer = __libc_memalign(alignment, size);
    // Failure is reported through the return value, and *result is left as it was.
    if (!pointer)
        return ENOMEM;
    *result = pointer;
    return 0;
}

void free(void *pointer)
{
    __libc_free(pointer);
}

} // extern "C"
