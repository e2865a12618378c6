#include "whisper/WhisperModel.h"

#include "speech/SpeechError.h"

#include <cblas.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace {

constexpr std::size_t melWindowFrames = 3000;

std::size_t number(const nlohmann::json &config, const char *key)
{
    if (!config.contains(key) || !config[key].is_number_unsigned())
        throw SpeechError(std::string("la configurazione del modello non indica ") + key);
    return config[key].get<std::size_t>();
}

void gelu(float *values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        values[i] = 0.5f * values[i] * (1.0f + std::erf(values[i] * float(M_SQRT1_2)));
}

// Softmax of each of `rows` rows of `columns` scores, in place; entries
// from `limit[row]` on count as masked.
void softmaxRows(float *scores, std::size_t rows, std::size_t columns, const std::vector<std::size_t> &limit)
{
    for (std::size_t r = 0; r < rows; ++r) {
        float *row = scores + r * columns;
        const std::size_t used = limit.empty() ? columns : limit[r];
        const float top = *std::max_element(row, row + used);
        float sum = 0.0f;
        for (std::size_t c = 0; c < used; ++c) {
            row[c] = std::exp(row[c] - top);
            sum += row[c];
        }
        for (std::size_t c = 0; c < used; ++c)
            row[c] /= sum;
        std::fill(row + used, row + columns, 0.0f);
    }
}

// Multi-head attention of `queries` rows over `keys` rows (all `width`
// wide), written into `output`. `limit` bounds the keys each query sees
// (causal masking); empty means all. When `capture` is set, the scaled
// scores of head `captureHead` are copied there before the softmax.
void attend(const float *queries, std::size_t queryCount, const float *keys, const float *values, std::size_t keyCount,
            std::size_t width, std::size_t heads, const std::vector<std::size_t> &limit, float *output,
            const std::vector<std::size_t> &captureHeads, std::vector<std::vector<float>> *capture)
{
    const std::size_t headWidth = width / heads;
    const float scale = 1.0f / std::sqrt(float(headWidth));
    std::vector<float> scores(queryCount * keyCount);
    for (std::size_t h = 0; h < heads; ++h) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(queryCount), int(keyCount), int(headWidth), scale,
                    queries + h * headWidth, int(width), keys + h * headWidth, int(width), 0.0f, scores.data(),
                    int(keyCount));
        if (capture && std::find(captureHeads.begin(), captureHeads.end(), h) != captureHeads.end())
            capture->emplace_back(scores.begin(), scores.end());
        softmaxRows(scores.data(), queryCount, keyCount, limit);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(queryCount), int(headWidth), int(keyCount), 1.0f,
                    scores.data(), int(keyCount), values + h * headWidth, int(width), 0.0f, output + h * headWidth,
                    int(width));
    }
}

} // namespace

WhisperModel::WhisperModel(const std::filesystem::path &folder)
    : weights(folder / "model.safetensors")
{
    std::ifstream in(folder / "config.json");
    nlohmann::json config;
    try {
        config = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception &) {
        throw SpeechError("la configurazione del modello " + (folder / "config.json").string() + " non è leggibile");
    }
    dims.mels = number(config, "num_mel_bins");
    dims.width = number(config, "d_model");
    dims.encoderLayers = number(config, "encoder_layers");
    dims.decoderLayers = number(config, "decoder_layers");
    dims.encoderHeads = number(config, "encoder_attention_heads");
    dims.decoderHeads = number(config, "decoder_attention_heads");
    dims.encoderFeedForward = number(config, "encoder_ffn_dim");
    dims.decoderFeedForward = number(config, "decoder_ffn_dim");
    dims.vocabulary = number(config, "vocab_size");
    dims.audioContext = number(config, "max_source_positions");
    dims.textContext = number(config, "max_target_positions");
    if (dims.width == 0 || dims.encoderHeads == 0 || dims.decoderHeads == 0 || dims.width % dims.encoderHeads
        || dims.width % dims.decoderHeads || dims.audioContext * 2 != melWindowFrames)
        throw SpeechError("la configurazione del modello non descrive una rete Whisper");

    const std::size_t d = dims.width;
    conv1Weight = weights.floats("model.encoder.conv1.weight", {d, dims.mels, 3});
    conv1Bias = weights.floats("model.encoder.conv1.bias", {d});
    conv2Weight = weights.floats("model.encoder.conv2.weight", {d, d, 3});
    conv2Bias = weights.floats("model.encoder.conv2.bias", {d});
    audioPositions = weights.floats("model.encoder.embed_positions.weight", {dims.audioContext, d});
    for (std::size_t i = 0; i < dims.encoderLayers; ++i)
        encoderLayers.push_back(layer("model.encoder.layers." + std::to_string(i), false, dims.encoderFeedForward));
    encoderNorm = norm("model.encoder.layer_norm");
    tokenEmbedding = weights.floats("model.decoder.embed_tokens.weight", {dims.vocabulary, d});
    textPositions = weights.floats("model.decoder.embed_positions.weight", {dims.textContext, d});
    for (std::size_t i = 0; i < dims.decoderLayers; ++i)
        decoderLayers.push_back(layer("model.decoder.layers." + std::to_string(i), true, dims.decoderFeedForward));
    decoderNorm = norm("model.decoder.layer_norm");
}

WhisperModel::Linear WhisperModel::linear(const std::string &name, std::size_t in, std::size_t out, bool withBias)
{
    Linear result;
    result.in = in;
    result.out = out;
    result.weight = weights.floats(name + ".weight", {out, in});
    if (withBias)
        result.bias = weights.floats(name + ".bias", {out});
    return result;
}

WhisperModel::Norm WhisperModel::norm(const std::string &name)
{
    return {weights.floats(name + ".weight", {dims.width}), weights.floats(name + ".bias", {dims.width})};
}

WhisperModel::Attention WhisperModel::attention(const std::string &name)
{
    const std::size_t d = dims.width;
    // Whisper's key projections have no bias.
    return {linear(name + ".q_proj", d, d, true), linear(name + ".k_proj", d, d, false),
            linear(name + ".v_proj", d, d, true), linear(name + ".out_proj", d, d, true)};
}

WhisperModel::Layer WhisperModel::layer(const std::string &name, bool decoder, std::size_t feedForward)
{
    Layer result;
    result.selfNorm = norm(name + ".self_attn_layer_norm");
    result.self = attention(name + ".self_attn");
    if (decoder) {
        result.crossNorm = norm(name + ".encoder_attn_layer_norm");
        result.cross = attention(name + ".encoder_attn");
    }
    result.feedForwardNorm = norm(name + ".final_layer_norm");
    result.up = linear(name + ".fc1", dims.width, feedForward, true);
    result.down = linear(name + ".fc2", feedForward, dims.width, true);
    return result;
}

void WhisperModel::apply(const Linear &linear, const float *input, std::size_t rows, float *output)
{
    if (!linear.bias.empty())
        for (std::size_t r = 0; r < rows; ++r)
            std::copy(linear.bias.begin(), linear.bias.end(), output + r * linear.out);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(linear.out), int(linear.in), 1.0f, input,
                int(linear.in), linear.weight.data(), int(linear.in), linear.bias.empty() ? 0.0f : 1.0f, output,
                int(linear.out));
}

void WhisperModel::layerNorm(const Norm &norm, const float *input, std::size_t rows, float *output) const
{
    const std::size_t d = dims.width;
    for (std::size_t r = 0; r < rows; ++r) {
        const float *x = input + r * d;
        double mean = 0.0, square = 0.0;
        for (std::size_t i = 0; i < d; ++i)
            mean += x[i];
        mean /= double(d);
        for (std::size_t i = 0; i < d; ++i)
            square += (x[i] - mean) * (x[i] - mean);
        const float inverse = float(1.0 / std::sqrt(square / double(d) + 1e-5));
        for (std::size_t i = 0; i < d; ++i)
            output[r * d + i] = float(x[i] - mean) * inverse * norm.weight[i] + norm.bias[i];
    }
}

void WhisperModel::feedForward(const Layer &layer, std::vector<float> &x, std::size_t rows) const
{
    std::vector<float> normed(rows * dims.width), hidden(rows * layer.up.out), out(rows * dims.width);
    layerNorm(layer.feedForwardNorm, x.data(), rows, normed.data());
    apply(layer.up, normed.data(), rows, hidden.data());
    gelu(hidden.data(), hidden.size());
    apply(layer.down, hidden.data(), rows, out.data());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += out[i];
}

std::vector<float> WhisperModel::encode(std::span<const float> melWindow) const
{
    const std::size_t d = dims.width, frames = melWindowFrames, positions = dims.audioContext;
    if (melWindow.size() != dims.mels * frames)
        throw SpeechError("finestra di ingresso del modello di misura sbagliata");
    // Both convolutions (kernel 3, padding 1) as one matrix product over
    // the unfolded input.
    std::vector<float> columns(frames * dims.mels * 3, 0.0f);
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t c = 0; c < dims.mels; ++c)
            for (std::size_t k = 0; k < 3; ++k) {
                const std::ptrdiff_t source = std::ptrdiff_t(t + k) - 1;
                if (source >= 0 && source < std::ptrdiff_t(frames))
                    columns[(t * dims.mels + c) * 3 + k] = melWindow[c * frames + std::size_t(source)];
            }
    std::vector<float> first(frames * d);
    apply({conv1Weight, conv1Bias, dims.mels * 3, d}, columns.data(), frames, first.data());
    gelu(first.data(), first.size());
    columns.assign(positions * d * 3, 0.0f);
    for (std::size_t t = 0; t < positions; ++t)
        for (std::size_t k = 0; k < 3; ++k) {
            const std::ptrdiff_t source = std::ptrdiff_t(2 * t + k) - 1;
            if (source < 0 || source >= std::ptrdiff_t(frames))
                continue;
            for (std::size_t c = 0; c < d; ++c)
                columns[(t * d + c) * 3 + k] = first[std::size_t(source) * d + c];
        }
    std::vector<float> x(positions * d);
    apply({conv2Weight, conv2Bias, d * 3, d}, columns.data(), positions, x.data());
    gelu(x.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += audioPositions[i];
    columns = {};
    first = {};

    std::vector<float> normed(positions * d), q(positions * d), k(positions * d), v(positions * d),
        mixed(positions * d), out(positions * d);
    for (const Layer &layer : encoderLayers) {
        layerNorm(layer.selfNorm, x.data(), positions, normed.data());
        apply(layer.self.query, normed.data(), positions, q.data());
        apply(layer.self.key, normed.data(), positions, k.data());
        apply(layer.self.value, normed.data(), positions, v.data());
        attend(q.data(), positions, k.data(), v.data(), positions, d, dims.encoderHeads, {}, mixed.data(), {}, nullptr);
        apply(layer.self.output, mixed.data(), positions, out.data());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += out[i];
        feedForward(layer, x, positions);
    }
    layerNorm(encoderNorm, x.data(), positions, x.data());
    return x;
}

WhisperModel::DecoderState WhisperModel::start(std::span<const float> encoded) const
{
    const std::size_t d = dims.width, positions = dims.audioContext;
    auto cross = std::make_shared<CrossAttention>();
    for (const Layer &layer : decoderLayers) {
        std::vector<float> keys(positions * d), values(positions * d);
        apply(layer.cross.key, encoded.data(), positions, keys.data());
        apply(layer.cross.value, encoded.data(), positions, values.data());
        cross->keys.push_back(std::move(keys));
        cross->values.push_back(std::move(values));
    }
    DecoderState state;
    state.cross = std::move(cross);
    state.selfKeys.resize(decoderLayers.size());
    state.selfValues.resize(decoderLayers.size());
    return state;
}

WhisperModel::DecoderState WhisperModel::restart(const DecoderState &other) const
{
    DecoderState state;
    state.cross = other.cross;
    state.selfKeys.resize(decoderLayers.size());
    state.selfValues.resize(decoderLayers.size());
    return state;
}

void WhisperModel::copy(const DecoderState &from, DecoderState &to) const
{
    to.cross = from.cross;
    to.selfKeys.resize(decoderLayers.size());
    to.selfValues.resize(decoderLayers.size());
    reserveTokens(to, from.length);
    const std::size_t used = from.length * dims.width;
    for (std::size_t l = 0; l < decoderLayers.size(); ++l) {
        std::copy_n(from.selfKeys[l].begin(), used, to.selfKeys[l].begin());
        std::copy_n(from.selfValues[l].begin(), used, to.selfValues[l].begin());
    }
    to.length = from.length;
}

// Room for `tokens` tokens' keys and values, grown in steps: most windows
// need far fewer than the text context holds, and a search keeps several.
void WhisperModel::reserveTokens(DecoderState &state, std::size_t tokens) const
{
    constexpr std::size_t step = 64;
    const std::size_t wanted = std::min(dims.textContext, (tokens + step - 1) / step * step) * dims.width;
    for (std::size_t l = 0; l < decoderLayers.size(); ++l)
        if (state.selfKeys[l].size() < wanted) {
            state.selfKeys[l].resize(wanted);
            state.selfValues[l].resize(wanted);
        }
}

std::vector<float> WhisperModel::decode(DecoderState &state, std::span<const int> tokens,
                                        const std::vector<std::pair<std::size_t, std::size_t>> *heads,
                                        std::vector<std::vector<float>> *scores) const
{
    const std::size_t d = dims.width, n = tokens.size(), past = state.length;
    if (n == 0 || past + n > dims.textContext)
        throw SpeechError("sequenza di testo oltre il contesto del modello");
    std::vector<float> x(n * d);
    for (std::size_t i = 0; i < n; ++i) {
        const auto token = std::size_t(tokens[i]);
        if (token >= dims.vocabulary)
            throw SpeechError("simbolo fuori dal vocabolario del modello");
        for (std::size_t j = 0; j < d; ++j)
            x[i * d + j] = tokenEmbedding[token * d + j] + textPositions[(past + i) * d + j];
    }
    reserveTokens(state, past + n);
    std::vector<std::size_t> causal(n);
    for (std::size_t i = 0; i < n; ++i)
        causal[i] = past + i + 1;

    std::vector<float> normed(n * d), q(n * d), mixed(n * d), out(n * d);
    for (std::size_t l = 0; l < decoderLayers.size(); ++l) {
        const Layer &layer = decoderLayers[l];
        layerNorm(layer.selfNorm, x.data(), n, normed.data());
        apply(layer.self.query, normed.data(), n, q.data());
        apply(layer.self.key, normed.data(), n, state.selfKeys[l].data() + past * d);
        apply(layer.self.value, normed.data(), n, state.selfValues[l].data() + past * d);
        attend(q.data(), n, state.selfKeys[l].data(), state.selfValues[l].data(), past + n, d, dims.decoderHeads,
               causal, mixed.data(), {}, nullptr);
        apply(layer.self.output, mixed.data(), n, out.data());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += out[i];

        layerNorm(layer.crossNorm, x.data(), n, normed.data());
        apply(layer.cross.query, normed.data(), n, q.data());
        std::vector<std::size_t> wanted;
        if (heads)
            for (const auto &[headLayer, head] : *heads)
                if (headLayer == l)
                    wanted.push_back(head);
        attend(q.data(), n, state.cross->keys[l].data(), state.cross->values[l].data(), dims.audioContext, d,
               dims.decoderHeads, {}, mixed.data(), wanted, wanted.empty() ? nullptr : scores);
        apply(layer.cross.output, mixed.data(), n, out.data());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += out[i];
        feedForward(layer, x, n);
    }
    state.length = past + n;

    // Only the last position's next token is asked for.
    std::vector<float> last(d);
    layerNorm(decoderNorm, x.data() + (n - 1) * d, 1, last.data());
    std::vector<float> logits(dims.vocabulary);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, int(dims.vocabulary), int(d), 1.0f, tokenEmbedding.data(), int(d),
                last.data(), 1, 0.0f, logits.data(), 1);
    return logits;
}

std::vector<float> WhisperModel::decode(std::span<DecoderState *const> states, std::span<const int> tokens) const
{
    const std::size_t d = dims.width, n = states.size();
    if (n == 0 || tokens.size() != n)
        throw SpeechError("passo del decodificatore senza sequenze");
    std::vector<float> x(n * d);
    for (std::size_t i = 0; i < n; ++i) {
        const auto token = std::size_t(tokens[i]);
        const std::size_t position = states[i]->length;
        if (token >= dims.vocabulary)
            throw SpeechError("simbolo fuori dal vocabolario del modello");
        if (position + 1 > dims.textContext)
            throw SpeechError("sequenza di testo oltre il contesto del modello");
        reserveTokens(*states[i], position + 1);
        for (std::size_t j = 0; j < d; ++j)
            x[i * d + j] = tokenEmbedding[token * d + j] + textPositions[position * d + j];
    }
    // Sequences over the same window read its cross-attention together.
    std::vector<std::vector<std::size_t>> windows;
    for (std::size_t i = 0; i < n; ++i) {
        const auto same = std::find_if(windows.begin(), windows.end(), [&](const std::vector<std::size_t> &group) {
            return states[group.front()]->cross == states[i]->cross;
        });
        if (same == windows.end())
            windows.push_back({i});
        else
            same->push_back(i);
    }

    std::vector<float> normed(n * d), q(n * d), k(n * d), v(n * d), mixed(n * d), out(n * d);
    std::vector<float> groupQueries, groupMixed;
    for (std::size_t l = 0; l < decoderLayers.size(); ++l) {
        const Layer &layer = decoderLayers[l];
        layerNorm(layer.selfNorm, x.data(), n, normed.data());
        apply(layer.self.query, normed.data(), n, q.data());
        apply(layer.self.key, normed.data(), n, k.data());
        apply(layer.self.value, normed.data(), n, v.data());
        for (std::size_t i = 0; i < n; ++i) {
            DecoderState &state = *states[i];
            std::copy_n(k.data() + i * d, d, state.selfKeys[l].data() + state.length * d);
            std::copy_n(v.data() + i * d, d, state.selfValues[l].data() + state.length * d);
            attend(q.data() + i * d, 1, state.selfKeys[l].data(), state.selfValues[l].data(), state.length + 1, d,
                   dims.decoderHeads, {}, mixed.data() + i * d, {}, nullptr);
        }
        apply(layer.self.output, mixed.data(), n, out.data());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += out[i];

        layerNorm(layer.crossNorm, x.data(), n, normed.data());
        apply(layer.cross.query, normed.data(), n, q.data());
        for (const std::vector<std::size_t> &group : windows) {
            const CrossAttention &cross = *states[group.front()]->cross;
            groupQueries.resize(group.size() * d);
            groupMixed.resize(group.size() * d);
            for (std::size_t g = 0; g < group.size(); ++g)
                std::copy_n(q.data() + group[g] * d, d, groupQueries.data() + g * d);
            attend(groupQueries.data(), group.size(), cross.keys[l].data(), cross.values[l].data(), dims.audioContext,
                   d, dims.decoderHeads, {}, groupMixed.data(), {}, nullptr);
            for (std::size_t g = 0; g < group.size(); ++g)
                std::copy_n(groupMixed.data() + g * d, d, mixed.data() + group[g] * d);
        }
        apply(layer.cross.output, mixed.data(), n, out.data());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += out[i];
        feedForward(layer, x, n);
    }
    for (DecoderState *state : states)
        ++state->length;

    layerNorm(decoderNorm, x.data(), n, normed.data());
    std::vector<float> logits(n * dims.vocabulary);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(n), int(dims.vocabulary), int(d), 1.0f, normed.data(),
                int(d), tokenEmbedding.data(), int(d), 0.0f, logits.data(), int(dims.vocabulary));
    return logits;
}
