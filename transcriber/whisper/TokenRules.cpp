#include "whisper/TokenRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr int maximumInitialTimestamp = 50; // 1 s

} // namespace

TokenRules::TokenRules(const WhisperTokenizer &tokenizer)
    : tokenizer(tokenizer)
{
}

void TokenRules::apply(std::span<float> logits, std::span<const int> tokens) const
{
    const int begin = tokenizer.timestampBegin;
    const auto suppressRange = [&](int from, int to) {
        for (int i = std::max(from, 0); i < std::min<int>(to, int(logits.size())); ++i)
            logits[std::size_t(i)] = minusInfinity;
    };
    suppressRange(tokenizer.endOfText + 1, begin);
    for (const int token : tokenizer.suppressed)
        suppressRange(token, token + 1);
    if (tokens.empty())
        for (const int token : tokenizer.suppressedAtBegin)
            suppressRange(token, token + 1);

    // Timestamps come in pairs (the end of one segment, the start of the
    // next) and never go back; a segment has a length.
    const bool lastWasTimestamp = !tokens.empty() && tokens.back() >= begin;
    const bool penultimateWasTimestamp = tokens.size() < 2 || tokens[tokens.size() - 2] >= begin;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp)
            suppressRange(begin, int(logits.size()));
        else
            suppressRange(0, tokenizer.endOfText);
    }
    int lastTimestamp = -1;
    for (const int token : tokens)
        if (token >= begin)
            lastTimestamp = token;
    if (lastTimestamp >= 0)
        suppressRange(begin, lastWasTimestamp && !penultimateWasTimestamp ? lastTimestamp : lastTimestamp + 1);
    if (tokens.empty()) {
        // A window starts with a timestamp, within its first second.
        suppressRange(0, begin);
        suppressRange(begin + maximumInitialTimestamp + 1, int(logits.size()));
    }

    // When timestamps together are likelier than any single text token,
    // take one: the sum over timestamps against the best text token, both
    // as probabilities after the rules above.
    const float top = *std::max_element(logits.begin(), logits.end());
    if (top == minusInfinity)
        return;
    // The exponentials for the timestamps alone: this runs on every
    // hypothesis at every step, and the text tokens need only their best.
    const std::size_t firstStamp = std::min(std::size_t(std::max(begin, 0)), logits.size());
    const float topText = firstStamp == 0 ? minusInfinity
                                          : *std::max_element(logits.begin(), logits.begin() + std::ptrdiff_t(firstStamp));
    double stamps = 0.0;
    for (std::size_t i = firstStamp; i < logits.size(); ++i)
        if (logits[i] != minusInfinity)
            stamps += std::exp(double(logits[i] - top));
    if (stamps > 0.0 && topText != minusInfinity && std::log(stamps) > double(topText - top))
        suppressRange(0, begin);
}
