#include "whisper/kernels/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// How long a worker waits for the next call before it sleeps: longer than
// the gaps between the decoder's calls, short beside a window's work.
constexpr auto spinTime = std::chrono::microseconds(100);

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
    while (active.load() != 0)
        relax();
    stopping = true;
    generation.fetch_add(1);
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
    for (;;) {
        const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
        if (index >= count)
            return;
        call(context, index, thread);
        done.fetch_add(1, std::memory_order_release);
    }
}

void ThreadPool::dispatch(std::size_t tasks, Call task, void *data)
{
    // Workers late for the last call have to be out of it before its
    // description changes.
    while (active.load(std::memory_order_acquire) != 0)
        relax();
    call = task;
    context = data;
    count = tasks;
    next.store(0, std::memory_order_relaxed);
    done.store(0, std::memory_order_relaxed);
    active.store(workers.size(), std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) != 0) {
        // A worker counted among the sleepers is either before its last
        // look at the generation, and sees the new one, or waiting, and
        // hears this; taking the lock waits out the moment in between.
        {
            const std::lock_guard lock(sleep);
        }
        wake.notify_all();
    }
    take(0);
    // Every task has run once all are done; a worker that has not come
    // yet finds none left.
    while (done.load(std::memory_order_acquire) != tasks)
        relax();
}

void ThreadPool::work(std::size_t thread)
{
    // The generation the pool was made with: a call may come before
    // this thread first looks.
    std::uint32_t seen = 0;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        int spins = 0;
        while (generation.load(std::memory_order_acquire) == seen) {
            relax();
            if (++spins % 64 == 0 && std::chrono::steady_clock::now() - start > spinTime) {
                std::unique_lock lock(sleep);
                sleepers.fetch_add(1, std::memory_order_seq_cst);
                while (generation.load(std::memory_order_seq_cst) == seen)
                    wake.wait(lock);
                sleepers.fetch_sub(1, std::memory_order_relaxed);
            }
        }
        seen = generation.load(std::memory_order_acquire);
        if (stopping)
            return;
        take(thread);
        active.fetch_sub(1, std::memory_order_release);
    }
}
