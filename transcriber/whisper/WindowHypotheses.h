#pragma once

#include "whisper/TokenSearch.h"
#include "whisper/WhisperModel.h"

#include <vector>

// The hypotheses of a search over one window, decoded by the model: each
// has its own keys and values of the tokens so far, all share the
// window's cross-attention, and every step runs them through the decoder
// together. A hypothesis that two continue is copied once; the others go
// on in their own state.
class WindowHypotheses : public TokenSearch::Model
{
public:
    // `prompt` has the prompt decoded; `promptLogits` are its logits for
    // the first token.
    WindowHypotheses(const WhisperModel &model, const WhisperModel::DecoderState &prompt, std::vector<float> promptLogits);

    std::span<float> logits() override { return current; }
    std::size_t vocabulary() const override { return model.dimensions().vocabulary; }
    void extend(std::span<const std::size_t> parents, std::span<const int> tokens) override;

private:
    const WhisperModel &model;
    const WhisperModel::DecoderState &prompt;
    std::vector<float> current;
    std::vector<WhisperModel::DecoderState> states; // empty while the prompt is the only hypothesis
    std::vector<WhisperModel::DecoderState> spare;
};
