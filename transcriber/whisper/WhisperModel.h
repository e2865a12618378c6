#pragma once

#include "whisper/SafetensorsFile.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

// OpenAI's Whisper network as its Hugging Face safetensors describe it: two
// convolutions and a transformer encoder over 30 s of log-mel frames, a
// transformer decoder over text tokens that attends to the encoder's
// output. The arithmetic is our own, the matrix products OpenBLAS's.
class WhisperModel
{
public:
    struct Dimensions
    {
        std::size_t mels = 80;
        std::size_t width = 0; // d_model
        std::size_t encoderLayers = 0, decoderLayers = 0;
        std::size_t encoderHeads = 0, decoderHeads = 0;
        std::size_t encoderFeedForward = 0, decoderFeedForward = 0;
        std::size_t vocabulary = 0;
        std::size_t audioContext = 1500; // encoder positions: 30 s at 50 a second
        std::size_t textContext = 448;
    };

    // The encoder's keys and values for every decoder layer: what the
    // cross-attention of one 30 s window reads, the same for every text
    // decoded over that window.
    struct CrossAttention
    {
        std::vector<std::vector<float>> keys, values;
    };

    // What the decoder keeps between calls for one sequence of tokens over
    // one window: the window's cross-attention (shared by every sequence
    // over it), and the keys and values of the tokens decoded so far,
    // which grow with them.
    struct DecoderState
    {
        std::shared_ptr<const CrossAttention> cross;
        std::vector<std::vector<float>> selfKeys, selfValues;
        std::size_t length = 0;
    };

    // Reads config.json and model.safetensors of `folder`; throws
    // SpeechError when they are missing or do not fit together.
    explicit WhisperModel(const std::filesystem::path &folder);

    const Dimensions &dimensions() const { return dims; }

    // 3000 frames of `mels` rows (row-major, mel first) in, the encoder's
    // audioContext x width output out.
    std::vector<float> encode(std::span<const float> melWindow) const;

    // A fresh state for one encoded window.
    DecoderState start(std::span<const float> encoded) const;
    // A fresh state over the window `other` is decoding, its
    // cross-attention shared rather than computed again.
    DecoderState restart(const DecoderState &other) const;
    // `to` becomes a copy of `from`: the same window, the same tokens
    // decoded. Reuses what `to` holds already.
    void copy(const DecoderState &from, DecoderState &to) const;

    // Feeds `tokens` after those already in `state` and returns the logits
    // for the token that follows the last of them. When `heads` is given,
    // the cross-attention scores (before the softmax, audioContext per
    // token) of those (layer, head) pairs are appended to `scores`.
    std::vector<float> decode(DecoderState &state, std::span<const int> tokens,
                              const std::vector<std::pair<std::size_t, std::size_t>> *heads = nullptr,
                              std::vector<std::vector<float>> *scores = nullptr) const;

    // One step of several sequences at once (the hypotheses of a search):
    // `tokens[i]` follows those already in `*states[i]`. Returns the logits
    // of the token after each, states.size() rows of `vocabulary`. The
    // matrix products run once over all rows; each sequence attends to its
    // own tokens and its own window.
    std::vector<float> decode(std::span<DecoderState *const> states, std::span<const int> tokens) const;

private:
    struct Linear
    {
        std::span<const float> weight; // out x in
        std::span<const float> bias;   // empty when the layer has none
        std::size_t in = 0, out = 0;
    };
    struct Norm
    {
        std::span<const float> weight, bias;
    };
    struct Attention
    {
        Linear query, key, value, output;
    };
    struct Layer
    {
        Norm selfNorm;
        Attention self;
        Norm crossNorm; // decoder only
        Attention cross;
        Norm feedForwardNorm;
        Linear up, down;
    };

    Linear linear(const std::string &name, std::size_t in, std::size_t out, bool withBias);
    Norm norm(const std::string &name);
    Attention attention(const std::string &name);
    Layer layer(const std::string &name, bool decoder, std::size_t feedForward);

    static void apply(const Linear &linear, const float *input, std::size_t rows, float *output);
    void layerNorm(const Norm &norm, const float *input, std::size_t rows, float *output) const;
    void feedForward(const Layer &layer, std::vector<float> &x, std::size_t rows) const;
    void reserveTokens(DecoderState &state, std::size_t tokens) const;

    Dimensions dims;
    SafetensorsFile weights;
    std::span<const float> conv1Weight, conv1Bias, conv2Weight, conv2Bias, audioPositions;
    std::vector<Layer> encoderLayers;
    Norm encoderNorm;
    std::span<const float> tokenEmbedding, textPositions;
    std::vector<Layer> decoderLayers;
    Norm decoderNorm;
};
