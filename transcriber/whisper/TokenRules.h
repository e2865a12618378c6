#pragma once

#include "whisper/WhisperTokenizer.h"

#include <span>

// What a Whisper model may say next, applied to its logits before a token
// is chosen: only text, timestamps and the end of text; no blank or end
// first; timestamps in pairs that never go back, each segment with a
// length, the first within a second of the window's start; and a
// timestamp whenever timestamps together are likelier than any one text
// token. Masked logits become minus infinity.
class TokenRules
{
public:
    explicit TokenRules(const WhisperTokenizer &tokenizer);

    // `sampled`: the tokens chosen so far in this window, after the prompt.
    void apply(std::span<float> logits, std::span<const int> sampled) const;

private:
    const WhisperTokenizer &tokenizer;
};
