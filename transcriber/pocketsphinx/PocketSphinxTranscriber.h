#pragma once

#include "speech/SpeechTranscriber.h"

#include <filesystem>

// The transcription module for one locale whose model lives in
// `modelFolder`. Its results are filled by a PocketSphinxAnalyzer.
class PocketSphinxTranscriber : public SpeechTranscriber
{
public:
    PocketSphinxTranscriber(std::string locale, std::filesystem::path modelFolder, bool reportsTimeRanges);

    const std::string &locale() const override { return localeIdentifier; }
    ResultsSequence &results() override { return sequence; }

    const std::filesystem::path &modelFolder() const { return folder; }
    bool reportsTimeRanges() const { return timeRanges; }

private:
    std::string localeIdentifier;
    std::filesystem::path folder;
    bool timeRanges;
    ResultsSequence sequence;
};
