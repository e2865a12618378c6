#pragma once

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

class QTimer;

// co_await PreciseWait(delay): a wait on the event loop that never ends
// before its delay. Qt's default timers are coarse: from about 2 s on they
// may fire up to 5 % early, and the supervisor's delays are promises to the
// server ("SIGKILL 8 s after SIGTERM") that must not be cut short.
//
// co_await PreciseWait(delay, sender, &Sender::signal) also ends when the
// signal comes, and then within the signal's emission: whatever the waiting
// code does next happens before the event loop runs anything else.
class PreciseWait {
public:
    explicit PreciseWait(std::chrono::milliseconds delay);
    template<typename Sender, typename Signal>
    PreciseWait(std::chrono::milliseconds delay, Sender* sender, Signal signal) : PreciseWait(delay)
    {
        connectWake = [sender, signal](std::function<void()> wake) {
            return QObject::connect(sender, signal, sender, std::move(wake), Qt::DirectConnection);
        };
    }
    // Only before the wait has begun (the compiler may move it into the
    // coroutine's frame).
    PreciseWait(PreciseWait&& other) noexcept : delay(other.delay), connectWake(std::move(other.connectWake)) {}
    PreciseWait(const PreciseWait&) = delete;
    PreciseWait& operator=(const PreciseWait&) = delete;
    ~PreciseWait();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter);
    void await_resume() const noexcept {}

private:
    void finish();

    std::chrono::milliseconds delay;
    std::function<QMetaObject::Connection(std::function<void()>)> connectWake;
    std::unique_ptr<QTimer> timer;
    QMetaObject::Connection wakeConnection;
    std::coroutine_handle<> waiting;
};
