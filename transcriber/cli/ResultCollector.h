#pragma once

#include "speech/ResultsSequence.h"

#include <string>

// Turns a transcriber's results into the transcript: one line per timed,
// non-blank run, in arrival order. Runs only on its own task.
class ResultCollector
{
public:
    // Drains `results` to its end and returns the transcript; throws the
    // sequence's failure, dropping everything gathered.
    static std::string collect(ResultsSequence &results);
};
