#pragma once

#include <chrono>
#include <coroutine>
#include <memory>

class QTimer;

// co_await PreciseWait(delay): a wait on the event loop that never ends
// before its delay. Qt's default timers are coarse: from about 2 s on they
// may fire up to 5 % early, and the supervisor's delays are promises to the
// server ("SIGKILL 8 s after SIGTERM") that must not be cut short.
class PreciseWait {
public:
    explicit PreciseWait(std::chrono::milliseconds delay);
    // Only before the wait has begun (the compiler may move it into the
    // coroutine's frame).
    PreciseWait(PreciseWait&& other) noexcept : delay(other.delay) {}
    PreciseWait(const PreciseWait&) = delete;
    PreciseWait& operator=(const PreciseWait&) = delete;
    ~PreciseWait();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter);
    void await_resume() const noexcept {}

private:
    void finish();

    std::chrono::milliseconds delay;
    std::unique_ptr<QTimer> timer;
    std::coroutine_handle<> waiting;
};
