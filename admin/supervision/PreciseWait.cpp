#include "supervision/PreciseWait.h"

#include <QTimer>

#include <utility>

PreciseWait::PreciseWait(std::chrono::milliseconds delay) : delay(delay) {}

PreciseWait::~PreciseWait()
{
    QObject::disconnect(wakeConnection);
    // This may run inside the timer's own timeout signal.
    if (timer)
        timer.release()->deleteLater();
}

void PreciseWait::await_suspend(std::coroutine_handle<> waiter)
{
    waiting = waiter;
    timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this] { finish(); });
    if (connectWake)
        wakeConnection = connectWake([this] { finish(); });
    timer->start(delay);
}

void PreciseWait::finish()
{
    QObject::disconnect(wakeConnection);
    timer->stop();
    // Resuming may end the waiting coroutine and destroy this object with
    // it: nothing here is touched afterwards.
    if (std::coroutine_handle<> waiter = std::exchange(waiting, {}))
        waiter.resume();
}
