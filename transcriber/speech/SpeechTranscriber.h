#pragma once

#include "speech/ResultsSequence.h"

#include <set>
#include <string>

// The options a transcription module is created with. Only the one this
// program needs exists: runs of result text carry their audio time range.
enum class TranscriptionOption {};
enum class ReportingOption {};
enum class AttributeOption { audioTimeRange };

// The transcription module for one locale. The analyser that drives it
// delivers its results into results().
class SpeechTranscriber
{
public:
    virtual ~SpeechTranscriber() = default;

    virtual const std::string &locale() const = 0;
    virtual ResultsSequence &results() = 0;
};
