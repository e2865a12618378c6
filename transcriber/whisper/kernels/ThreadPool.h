#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// The threads the network runs on: the caller and size() - 1 workers that
// live as long as the pool. A call hands out tasks by number; the threads
// take the next untaken one until none is left, so uneven tasks balance.
// Between calls the workers spin briefly (the decoder's calls follow each
// other within microseconds) and then sleep, so an idle pool
// costs nothing and a busy one makes no system calls.
class ThreadPool
{
public:
    // `threads` in all, the caller included; 0 or 1 runs everything on
    // the caller.
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    std::size_t size() const { return workers.size() + 1; }

    // task(index, thread) for every index in [0, count), thread being the
    // number (0 to size() - 1) of the thread that runs it, for scratch of
    // its own; returns when all have run. Not reentrant.
    template<typename Task>
    void run(std::size_t count, Task &&task)
    {
        if (count == 0)
            return;
        if (workers.empty() || count == 1) {
            for (std::size_t i = 0; i < count; ++i)
                task(i, std::size_t(0));
            return;
        }
        using Plain = std::remove_reference_t<Task>;
        dispatch(count, [](void *context, std::size_t index, std::size_t thread) {
            (*static_cast<Plain *>(context))(index, thread);
        }, const_cast<void *>(static_cast<const void *>(&task)));
    }

    // The number of threads the environment asks for: TRASCRIVI_THREAD,
    // else 1 (the server pays in CPU time, and one thread spends least).
    static std::size_t threadsFromEnvironment();

private:
    using Call = void (*)(void *, std::size_t, std::size_t);
    void dispatch(std::size_t count, Call call, void *context);
    void work(std::size_t thread);
    void take(std::size_t thread);

    std::vector<std::thread> workers;
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::uint32_t> sleepers{0};
    std::atomic<std::size_t> next{0}, done{0}, active{0};
    std::atomic<bool> stopping{false};
    std::mutex sleep;
    std::condition_variable wake;
    Call call = nullptr;
    void *context = nullptr;
    std::size_t count = 0;
};
