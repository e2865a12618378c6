#pragma once

#include "whisper/WhisperModel.h"
#include "whisper/WhisperTokenizer.h"
#include "whisper/WordTiming.h"

#include <functional>
#include <random>
#include <span>
#include <vector>

// Transcribes a whole track with a Whisper model, 30 s at a time: each
// window is encoded, decoded token by token with timestamp tokens (greedy
// first, sampled at rising temperatures when the text repeats itself or
// the model is unsure), cut into segments at the timestamp pairs, and its
// words timed from the alignment heads. The next window starts where the
// last complete segment or word ended. Windows the model hears no speech
// in give no words.
class WhisperRecognizer
{
public:
    WhisperRecognizer(const WhisperModel &model, const WhisperTokenizer &tokenizer, int languageToken);

    // 16 kHz mono samples in; `deliver` gets each window's words, times in
    // seconds from the start of the track, in order.
    void recognise(std::span<const float> samples,
                   const std::function<void(const std::vector<WordTiming::Word> &)> &deliver);

private:
    struct Decoded
    {
        std::vector<int> tokens; // without the end of text
        double averageLogProbability = 0.0;
        double noSpeechProbability = 0.0;
        double compressionRatio = 0.0;
    };

    Decoded decode(WhisperModel::DecoderState &state, double temperature);
    void applyRules(std::vector<float> &logits, const std::vector<int> &tokens) const;
    double compressionRatio(const std::vector<int> &tokens) const;
    std::vector<WordTiming::Word> timeWords(std::span<const float> encoded, const std::vector<int> &textTokens,
                                            std::size_t audioFrames) const;

    const WhisperModel &model;
    const WhisperTokenizer &tokenizer;
    std::vector<int> prompt; // start of transcript, language, task
    std::mt19937 random{20240101};
};
