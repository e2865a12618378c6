#pragma once

#include "whisper/LinearLayer.h"
#include "whisper/QuantisedWeights.h"
#include "whisper/SafetensorsFile.h"
#include "whisper/kernels/CpuKernels.h"
#include "whisper/kernels/ThreadPool.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

// OpenAI's Whisper network as its Hugging Face safetensors describe it: two
// convolutions and a transformer encoder over 30 s of log-mel frames, a
// transformer decoder over text tokens that attends to the encoder's
// output. The wiring is here; the arithmetic is CpuKernels' (8-bit or
// 32-bit weight products, one fused attention per head, GELU, layer norm)
// on a thread pool of its own. The convolutions of the front end stay in
// 32 bits either way.
//
// One thread at a time: the buffers the layers work in are the model's,
// kept from call to call.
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

    struct Options
    {
        // int8: the linear layers' and the token embedding's weights
        // quantised when loaded; float32: the model's own, as the
        // reference implementation computes.
        LinearLayer::Precision precision = LinearLayer::Precision::int8;
        std::size_t threads = 1;

        // TRASCRIVI_PRECISIONE (int8, float32) and TRASCRIVI_THREAD.
        static Options fromEnvironment();
    };

    // One layer's attention keys and values over some positions, laid out
    // for the products that read them at every step of every hypothesis:
    // the keys transposed in panels of 16 positions (panel, then column of
    // width, then the 16), so that a product sweeps each panel once and a
    // growing sequence appends panels; the values a row of width per
    // position, or (`byHead`) each head's in panels of 16 of its columns. In 32-bit floats
    // on the float32 path; on the int8 path in halves (binary16): half the
    // memory traffic, within 1/2048 of each value.
    struct KeyValues
    {
        std::vector<float> keys, values;
        std::vector<std::uint16_t> keyHalves, valueHalves;
        std::size_t positions = 0; // room for
        bool byHead = false;
    };

    // The encoder's keys and values for every decoder layer: what the
    // cross-attention of one 30 s window reads, the same for every text
    // decoded over that window (audioContext positions).
    struct CrossAttention
    {
        std::vector<KeyValues> layers;
    };

    // What the decoder keeps between calls for one sequence of tokens over
    // one window: the window's cross-attention (shared by every sequence
    // over it), and per layer the keys and values of the tokens decoded so
    // far, room for `capacity` of them, grown as they come.
    struct DecoderState
    {
        std::shared_ptr<const CrossAttention> cross;
        std::vector<KeyValues> self;
        std::size_t length = 0;
        std::size_t capacity = 0;
    };

    // Reads config.json and model.safetensors of `folder`; throws
    // SpeechError when they are missing or do not fit together.
    WhisperModel(const std::filesystem::path &folder, Options options);
    explicit WhisperModel(const std::filesystem::path &folder);

    const Dimensions &dimensions() const { return dims; }
    const Options &options() const { return chosen; }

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
    // token) of those (layer, head) pairs are appended to `scores`, by
    // layer and within a layer by head.
    std::vector<float> decode(DecoderState &state, std::span<const int> tokens,
                              const std::vector<std::pair<std::size_t, std::size_t>> *heads = nullptr,
                              std::vector<std::vector<float>> *scores = nullptr) const;

    // One step of several sequences at once (the hypotheses of a search):
    // `tokens[i]` follows those already in `*states[i]`. Returns the logits
    // of the token after each, states.size() rows of `vocabulary`. The
    // matrix products run once over all rows; each sequence attends to its
    // own tokens and its own window.
    std::vector<float> decode(std::span<DecoderState *const> states, std::span<const int> tokens) const;
    // The same into `logits`, reusing its memory: a search asks for a
    // step's rows (five of the vocabulary, a megabyte) at every step.
    void decode(std::span<DecoderState *const> states, std::span<const int> tokens, std::vector<float> &logits) const;

private:
    struct Norm
    {
        std::span<const float> weight, bias;
    };
    struct Layer
    {
        Norm selfNorm;
        LinearLayer selfProjection; // query, key and value side by side
        LinearLayer selfOutput;
        Norm crossNorm; // decoder only
        LinearLayer crossQuery;
        LinearLayer crossProjection; // key and value of the encoder's output
        LinearLayer crossOutput;
        Norm feedForwardNorm;
        LinearLayer up, down;
    };
    // A weight matrix of the file ("<name>.weight", outputs x inputs) and
    // its bias, read only when a layer has to be made from it.
    struct Weight
    {
        std::string name;
        std::size_t inputs = 0, outputs = 0;
        bool withBias = false;
    };
    LinearLayer::Part part(const Weight &weight);
    LinearLayer make(const std::vector<Weight> &parts, std::size_t inputs);
    Norm norm(const std::string &name);
    Layer layer(const std::string &name, bool decoder, std::size_t feedForward);
    void release(const std::string &name);

    void layerNorm(const Norm &norm, const float *input, std::size_t rows, float *output) const;
    void linear(const LinearLayer &layer, const float *input, std::size_t inputStride, std::size_t rows, float *output,
                std::size_t outputStride, CpuKernels::Epilogue epilogue = CpuKernels::Epilogue::store) const;
    void feedForward(const Layer &layer, float *x, std::size_t rows) const;
    void embed(std::span<const int> tokens, std::span<const std::size_t> positions, float *x) const;
    void reserveTokens(DecoderState &state, std::size_t tokens) const;
    // Room for `positions` in `into`, what it holds kept.
    void grow(KeyValues &into, std::size_t positions) const;
    // Keys and values of one position each for `rows` rows of `source`
    // (the key row at source + row * stride, the value row `width` after
    // it), stored at positions[row] of `into`.
    void store(KeyValues &into, const float *source, std::size_t stride, std::size_t rows,
               const std::size_t *positions) const;
    // The attention's keys and values read from `from`.
    void point(CpuKernels::Attention &attention, const KeyValues &from) const;
    float *scratchScores(std::size_t thread, std::size_t floats) const;

    Dimensions dims;
    Options chosen;
    const CpuKernels &kernels;
    SafetensorsFile weights;
    std::unique_ptr<QuantisedWeights> quantised; // the int8 path's layers; outlives them
    LinearLayer conv1, conv2; // over the unfolded input
    std::span<const float> audioPositions;
    std::vector<Layer> encoderLayers;
    Norm encoderNorm;
    std::span<const float> textPositions;
    LinearLayer logits; // the token embedding: the output projection, its rows the input embedding
    std::vector<Layer> decoderLayers;
    Norm decoderNorm;

    // Kept from call to call.
    mutable ThreadPool pool;
    mutable LinearLayer::Scratch linearScratch;
    mutable std::vector<std::vector<float>> threadScores;
    mutable std::vector<float> columns, first, normed, projected, mixed, hidden;
};
