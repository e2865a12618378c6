#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the decoder needs to know about a Whisper model's tokens, read from
// vocab.json, added_tokens.json and generation_config.json: the bytes each
// text token stands for, the special tokens, the languages, the tokens
// never to produce, and the cross-attention heads that follow the audio.
class WhisperTokenizer
{
public:
    // Throws SpeechError when the files are missing or incomplete, or
    // name a token outside the vocabulary they make.
    explicit WhisperTokenizer(const std::filesystem::path &folder);

    // The UTF-8 bytes of a text token; empty for special ones.
    const std::string &text(int token) const;
    bool isText(int token) const { return token >= 0 && token < endOfText; }
    bool isTimestamp(int token) const { return token >= timestampBegin; }

    // The language token for a two- or three-letter code ("it", "haw").
    std::optional<int> language(const std::string &code) const;
    // The codes of all languages the model knows, in the order it lists them.
    std::vector<std::string> languages() const;

    // The largest token the files name (the first timestamp at least):
    // the weights must have a row for it.
    int largestToken() const;

    int endOfText = 0;
    int startOfTranscript = 0;
    int startOfPrevious = 0; // before the text of the windows before, as a prompt
    int transcribe = 0;
    int noTimestamps = 0;
    int noSpeech = 0;
    int timestampBegin = 0;
    std::vector<int> suppressed;
    std::vector<int> suppressedAtBegin;
    std::vector<std::pair<std::size_t, std::size_t>> alignmentHeads;

private:
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, int>> languageTokens;
};
