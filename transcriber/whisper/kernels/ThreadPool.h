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
// other within microseconds) and then sleep, so an idle pool costs
// nothing. A call never waits for a worker to come round: one that is
// asleep, or that the system has put off its core (the server's other
// work shares the machine), joins whichever call is running when it
// wakes, or none. The caller waits only for tasks already under way, and
// sleeps when they take long.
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
    // Runs tasks of the current call until none is left untaken.
    void take(std::size_t thread);

    // The call under way in one word, so that taking a task checks in the
    // same step that it belongs to this call and that one is left: the
    // call's number (16 bits), its task count and the next untaken task
    // (24 bits each).
    static constexpr int countShift = 24, callShift = 48;
    static constexpr std::uint64_t field = (std::uint64_t(1) << 24) - 1;
    static std::uint64_t callOf(std::uint64_t state) { return state >> callShift; }
    static std::size_t countOf(std::uint64_t state) { return std::size_t((state >> countShift) & field); }
    static std::size_t nextOf(std::uint64_t state) { return std::size_t(state & field); }

    std::vector<std::thread> workers;
    std::atomic<std::uint64_t> state{0};
    std::atomic<std::size_t> done{0};
    std::atomic<std::uint32_t> sleepers{0};
    std::atomic<bool> stopping{false}, callerWaiting{false};
    std::mutex sleep;
    std::condition_variable wake, finished;
    // Written before a call's number is published, read only by a thread
    // that has taken one of its tasks: the call cannot end under it.
    Call call = nullptr;
    void *context = nullptr;
    std::size_t base = 0; // the first task's index, for calls of more than `field`
};
