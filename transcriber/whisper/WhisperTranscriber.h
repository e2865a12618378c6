#pragma once

#include "speech/SpeechTranscriber.h"

#include <filesystem>
#include <string>

// The transcription module for one locale on a Whisper model: the locale
// and the model's language code it stands for, the model's folder, and the
// results a WhisperAnalyzer fills.
class WhisperTranscriber : public SpeechTranscriber
{
public:
    WhisperTranscriber(std::string locale, std::string language, std::string model, std::filesystem::path modelFolder,
                       bool reportsTimeRanges)
        : localeIdentifier(std::move(locale))
        , languageCode(std::move(language))
        , modelName(std::move(model))
        , folder(std::move(modelFolder))
        , timeRanges(reportsTimeRanges)
    {
    }

    const std::string &locale() const override { return localeIdentifier; }
    ResultsSequence &results() override { return sequence; }

    const std::string &language() const { return languageCode; }
    const std::string &model() const { return modelName; }
    const std::filesystem::path &modelFolder() const { return folder; }
    bool reportsTimeRanges() const { return timeRanges; }

private:
    std::string localeIdentifier;
    std::string languageCode;
    std::string modelName;
    std::filesystem::path folder;
    bool timeRanges;
    ResultsSequence sequence;
};
