#pragma once

#include "speech/AudioFile.h"

#include <filesystem>
#include <vector>

typedef struct sf_private_tag SNDFILE;
typedef struct SRC_STATE_tag SRC_STATE;

// An audio file in any format libsndfile reads (WAV, FLAC, Ogg, MP3, ...),
// at any rate and channel count, delivered as 16 kHz mono. It is read in
// blocks, so memory stays the same however long the song is.
class SndfileAudioFile : public AudioFile
{
public:
    // Throws SpeechError that says, in the program's words and then the
    // library's, why the file is missing, unreadable, empty, truncated or
    // not audio, or that the path is not a regular file (a folder, a FIFO,
    // a device). read() throws it when the file turns out damaged: a
    // decoding error, or fewer frames than the file states it holds.
    explicit SndfileAudioFile(const std::filesystem::path &path);
    ~SndfileAudioFile() override;

    SndfileAudioFile(const SndfileAudioFile &) = delete;
    SndfileAudioFile &operator=(const SndfileAudioFile &) = delete;

    std::size_t read(std::span<std::int16_t> samples) override;
    void rewind() override;

private:
    void open();
    void close();
    // Reads the next block of the file mixed down to mono into `mono`;
    // false at the end.
    bool readMonoBlock();
    // Turns `mono` from `monoUsed` on into 16 kHz samples in `ready`.
    void convert(bool endOfInput);

    std::filesystem::path path; // as given, for the error descriptions
    int descriptor = -1; // the file, opened once
    SNDFILE *file = nullptr;
    SRC_STATE *resampler = nullptr;
    int channels = 0;
    int fileRate = 0;
    bool inputEnded = false;
    bool flushed = false;
    long long announcedFrames = 0; // 0: the file does not state its length
    long long framesRead = 0;

    std::vector<float> interleaved;
    std::vector<float> mono;
    std::size_t monoUsed = 0;
    std::vector<float> converted; // the resampler's output
    std::vector<std::int16_t> ready;
    std::size_t readyUsed = 0;
};
