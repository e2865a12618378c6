#pragma once

#include "pocketsphinx/SpeechModel.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

typedef struct ps_decoder_s ps_decoder_t;

// One loaded PocketSphinx decoder. Each utterance is decoded whole, with
// the decoder's own silence removal switched off so that word times stay
// where the words are.
class PocketSphinxDecoder
{
public:
    struct Word
    {
        std::string text;
        double start; // seconds from the start of the utterance
        double end;
    };

    // Throws SpeechError with the library's last complaint when the model
    // does not load.
    explicit PocketSphinxDecoder(const SpeechModel &model);
    ~PocketSphinxDecoder();

    PocketSphinxDecoder(const PocketSphinxDecoder &) = delete;
    PocketSphinxDecoder &operator=(const PocketSphinxDecoder &) = delete;

    // The words of one utterance of 16 kHz mono audio, fillers and noise
    // left out, pronunciation variants named by their word.
    std::vector<Word> decode(std::span<const std::int16_t> utterance);

    // "the(2)" -> "the"; "<sil>", "[NOISE]", "++BREATH++" -> "".
    static std::string spokenWord(const std::string &decoderWord);

private:
    ps_decoder_t *decoder = nullptr;
    int framesPerSecond = 100;
};
