#pragma once

#include "speech/SpeechService.h"
#include "cli/StandardStreams.h"

#include <cstdint>
#include <filesystem>
#include <semaphore>
#include <string>

// One transcription of one file in one language: resolves the locale,
// makes sure the model is there, analyses the file while a collector task
// drains the results, and writes the transcript in one piece at the end.
// Sets `code` and then signals `done`, exactly once, whatever happens.
class Transcription
{
public:
    Transcription(SpeechService &speech, const StandardStreams &streams, std::filesystem::path url, std::string wanted,
                  std::int32_t &code, std::counting_semaphore<> &done);

    void run();

private:
    void transcribe(const std::string &locale);
    void fail(const std::string &description);

    SpeechService &speech;
    const StandardStreams &streams;
    const std::filesystem::path url;
    const std::string wanted;
    std::int32_t &code;
    std::counting_semaphore<> &done;
};
