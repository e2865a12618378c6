#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// An audio file opened for reading, as the speech analyser consumes it:
// 16 kHz mono 16-bit samples, read front to back in blocks, possibly more
// than once.
class AudioFile
{
public:
    static constexpr int sampleRate = 16000;

    virtual ~AudioFile() = default;

    // Fills the front of `samples` and returns how many were written; 0 at
    // the end of the file. Throws SpeechError when the file cannot be read.
    virtual std::size_t read(std::span<std::int16_t> samples) = 0;

    // Starts reading from the beginning again.
    virtual void rewind() = 0;
};
