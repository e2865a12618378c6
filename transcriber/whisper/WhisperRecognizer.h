#pragma once

#include "whisper/TokenRules.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperTokenizer.h"
#include "whisper/WordTiming.h"

#include <functional>
#include <random>
#include <span>
#include <vector>

// Transcribes a whole track with a Whisper model, 30 s at a time: each
// window is encoded and decoded with timestamp tokens, after the text of
// the windows before it as a prompt: by beam search first, by sampling at
// rising temperatures when the text repeats itself or the model is
// unsure. A window is heard again without the prompt when the prompt may
// have led it astray: when no temperature gives text that passes, when it
// opens with the words of the window before, or when it opens with words
// of the prompt (and, heard alone, it holds more words in the same audio:
// the prompted one skipped a line to follow the prompt). Its tokens are
// cut into segments at the timestamp pairs and its words timed from the
// alignment heads, then moved onto the voice's onsets and held to where
// the voice gate hears a voice. The next window
// starts where the last complete segment ends (or its last word, when the
// segment claims much more), so that a line the window cut off is heard
// again whole. Windows the model hears no speech in give no words.
class WhisperRecognizer
{
public:
    WhisperRecognizer(const WhisperModel &model, const WhisperTokenizer &tokenizer, int languageToken);

    // 16 kHz mono samples in; `deliver` gets each window's words, times in
    // seconds from the start of the track, in order.
    void recognise(std::span<const float> samples,
                   const std::function<void(const std::vector<WordTiming::Word> &)> &deliver);

    // What a window's tokens give: the tokens of its complete segments
    // (timestamps included), and how many of its mel frames they cover,
    // where the next window starts. A segment is complete when a timestamp
    // pair or the end of text closes it. The window's last segment, cut
    // off, is left to the next window; when nothing closes a segment the
    // whole window counts as heard. A window that ends before the track
    // does is never passed over beyond the audio its segments cover.
    struct Segments
    {
        std::vector<int> tokens;
        std::size_t frames = 0;
    };
    static Segments segments(std::span<const int> tokens, int timestampBegin, std::size_t windowFrames, bool lastWindow);

    // Whether a window decoded after the prompt left out speech that the
    // same window decoded without it holds: over the audio the prompted
    // segments cover, the prompt-less ones (at their rate of text per mel
    // frame) hear at least `margin` text tokens more. `prompted` and
    // `unprompted` are their complete segments.
    static bool leavesOutSpeech(const Segments &prompted, const Segments &unprompted, int endOfText, std::size_t margin);

private:
    struct Decoded
    {
        std::vector<int> tokens; // without the end of text
        double temperature = 0.0;
        double averageLogProbability = 0.0;
        double compressionRatio = 0.0;
        bool repeats = false; // compresses too well, or loops on a short line, alone or after the window before (RepetitionCheck)
        bool silent = false; // the model hears no speech and is unsure of the text
        bool unsure = false; // no temperature gave text that passes
    };

    // `before`: the tokens of the window before, for loops that go on
    // from it.
    Decoded transcribe(const WhisperModel::DecoderState &window, std::span<const int> heard, std::span<const int> before);
    bool echoes(std::span<const int> tokens, std::span<const int> before) const;
    std::vector<int> textOf(std::span<const int> tokens) const;
    Decoded heardAgain(const WhisperModel::DecoderState &window, Decoded prompted, std::span<const int> prompt,
                       std::span<const int> previousWindow, std::size_t segmentFrames, bool lastWindow, bool &promptReset);

    Decoded decode(const WhisperModel::DecoderState &prompted, const std::vector<float> &promptLogits,
                   double temperature, std::size_t room, std::span<const int> before);
    double compressionRatio(const std::vector<int> &tokens) const;
    std::vector<WordTiming::Word> timeWords(const WhisperModel::DecoderState &window, const std::vector<int> &textTokens,
                                            std::size_t audioFrames) const;

    const WhisperModel &model;
    const WhisperTokenizer &tokenizer;
    const TokenRules rules;
    std::vector<int> startSequence; // start of transcript, language, task
    std::mt19937 random{20240101};
};
