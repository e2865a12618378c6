#pragma once

#include "speech/SpeechError.h"
#include "speech/TranscriptionResult.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

// The results of a transcriber as they come: the analyser yields them from
// its own thread while a consumer drains them with next(). The sequence
// ends when the analysis finishes, or ends with a failure.
class ResultsSequence
{
public:
    // Producer side. Anything yielded after the end is dropped.
    void yield(TranscriptionResult result);
    void finish();
    void fail(const SpeechError &error);

    // Consumer side: blocks until a result is there or the sequence has
    // ended. Returns nothing at a normal end; throws the failure once every
    // result yielded before it has been taken.
    std::optional<TranscriptionResult> next();

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<TranscriptionResult> pending;
    bool ended = false;
    std::optional<SpeechError> failure;
};
