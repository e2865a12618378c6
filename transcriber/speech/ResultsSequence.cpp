/*
 * Passes results between threads through a queue; one mutex guards the queue, the end flag and the
 * failure.
 */
#include "speech/ResultsSequence.h"

void ResultsSequence::yield(TranscriptionResult result)
{
    {
        std::lock_guard lock(mutex);
        if (ended)
            return;
        pending.push_back(std::move(result));
    }
    // Notified after the lock is released, so a woken consumer need not wait for it.
    changed.notify_all();
}

void ResultsSequence::finish()
{
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    changed.notify_all();
}

void ResultsSequence::fail(const SpeechError &error)
{
    {
        std::lock_guard lock(mutex);
        if (ended)
            return;
        ended = true;
        failure = error;
    }
    changed.notify_all();
}

std::optional<TranscriptionResult> ResultsSequence::next()
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !pending.empty() || ended; });
    // The queue is checked before the failure, so results yielded before fail() are delivered
    // first.
    if (!pending.empty()) {
        TranscriptionResult result = std::move(pending.front());
        pending.pop_front();
        return result;
    }
    if (failure)
        throw *failure;
    return std::nullopt;
}
