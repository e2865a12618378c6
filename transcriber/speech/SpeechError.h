#pragma once

#include <stdexcept>
#include <string>

// The one kind of failure the speech layer reports: a description for a
// person, printed after "errore: " when a transcription fails.
class SpeechError : public std::runtime_error
{
public:
    explicit SpeechError(const std::string &description)
        : std::runtime_error(description)
    {
    }

    std::string description() const { return what(); }
};
