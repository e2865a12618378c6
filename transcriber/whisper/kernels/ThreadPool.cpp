#include "whisper/kernels/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// How long a worker waits for the next call before it sleeps: longer than
// the gaps between the decoder's calls, short beside a window's work.
constexpr auto spinTime = std::chrono::microseconds(20);
// How long the caller waits for tasks under way on other threads before
// it sleeps until they end: a task takes microseconds, unless its thread
// lost its core, and then the caller's core is better given up.
constexpr auto finishSpinTime = std::chrono::microseconds(50);

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

ThreadPool::ThreadPool(std::size_t threads)
{
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back([this, t] { work(t); });
}

ThreadPool::~ThreadPool()
{
    stopping = true;
    // A new call number wakes every worker, which then sees the pool
    // stopping; no task is left to take.
    state.store(((callOf(state.load()) + 1) & 0xffff) << callShift);
    {
        const std::lock_guard lock(sleep);
    }
    wake.notify_all();
    for (std::thread &worker : workers)
        worker.join();
}

std::size_t ThreadPool::threadsFromEnvironment()
{
    const char *setting = std::getenv("TRASCRIVI_THREAD");
    if (!setting || !*setting)
        return 1;
    char *end = nullptr;
    const long wanted = std::strtol(setting, &end, 10);
    if (*end || wanted < 1)
        return 1;
    return std::size_t(std::min<long>(wanted, 256));
}

void ThreadPool::take(std::size_t thread)
{
    std::uint64_t seen = state.load(std::memory_order_acquire);
    for (;;) {
        if (nextOf(seen) >= countOf(seen))
            return;
        // Taking the task and checking that it is this call's are one step:
        // a call number that moved on, or a task another thread took,
        // fails the exchange and is read again.
        if (!state.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        // This call cannot end before the task does, so its description
        // stays as it was published.
        call(context, base + nextOf(seen), thread);
        const std::size_t count = countOf(seen);
        if (done.fetch_add(1, std::memory_order_seq_cst) + 1 == count && callerWaiting.load(std::memory_order_seq_cst)) {
            // The caller is asleep, or between its last look and its wait;
            // taking the lock waits out the moment in between.
            {
                const std::lock_guard lock(sleep);
            }
            finished.notify_one();
        }
        seen = state.load(std::memory_order_acquire);
    }
}

void ThreadPool::dispatch(std::size_t tasks, Call task, void *data)
{
    call = task;
    context = data;
    for (std::size_t first = 0; first < tasks; first += field) {
        const std::size_t count = std::min<std::size_t>(field, tasks - first);
        base = first;
        done.store(0, std::memory_order_relaxed);
        const std::uint64_t number = (callOf(state.load(std::memory_order_relaxed)) + 1) & 0xffff;
        state.store((number << callShift) | (std::uint64_t(count) << countShift), std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) != 0) {
            // A worker counted among the sleepers is either before its last
            // look at the call number, and sees the new one, or waiting, and
            // hears this; taking the lock waits out the moment in between.
            {
                const std::lock_guard lock(sleep);
            }
            wake.notify_all();
        }
        take(0);
        // Every task has been taken; those under way on other threads end
        // soon, unless their thread lost its core.
        if (done.load(std::memory_order_acquire) == count)
            continue;
        const auto start = std::chrono::steady_clock::now();
        int spins = 0;
        while (done.load(std::memory_order_acquire) != count) {
            relax();
            if (++spins % 64 == 0 && std::chrono::steady_clock::now() - start > finishSpinTime) {
                std::unique_lock lock(sleep);
                callerWaiting.store(true, std::memory_order_seq_cst);
                while (done.load(std::memory_order_seq_cst) != count)
                    finished.wait(lock);
                callerWaiting.store(false, std::memory_order_relaxed);
            }
        }
    }
}

void ThreadPool::work(std::size_t thread)
{
    // The call number the pool was made with: a call may come before
    // this thread first looks.
    std::uint64_t seen = 0;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        int spins = 0;
        while (callOf(state.load(std::memory_order_acquire)) == seen) {
            relax();
            if (++spins % 64 == 0 && std::chrono::steady_clock::now() - start > spinTime) {
                std::unique_lock lock(sleep);
                sleepers.fetch_add(1, std::memory_order_seq_cst);
                while (callOf(state.load(std::memory_order_seq_cst)) == seen)
                    wake.wait(lock);
                sleepers.fetch_sub(1, std::memory_order_relaxed);
            }
        }
        seen = callOf(state.load(std::memory_order_acquire));
        if (stopping)
            return;
        take(thread);
    }
}
