/*
 * Runs a Whisper network on the CPU from a folder's config.json and model.safetensors. encode()
 * turns one mel window into audio rows, start() projects them once into cross-attention keys and
 * values, and decode() appends tokens to a DecoderState and returns the scores of the next token.
 * restart() and copy() give further sequences over the same window without projecting it again.
 * encode(), start() and decode() are const yet work in buffers the model owns, so calls on one
 * model must not overlap. grow(), store(), point() and copy() share one cache layout and must
 * change together.
 */
#include "whisper/WhisperModel.h"

#include "speech/SpeechError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Frames in the window that encode() demands. Its second convolution has stride 2 and leaves 1500
// positions, which is why the constructor accepts no other max_source_positions.
constexpr std::size_t melWindowFrames = 3000;
// Query rows an attention task takes: its scores (rows x keys) stay in
// the core's cache between the product that makes them and the one that
// weighs the values with them.
constexpr std::size_t attentionRows = 48;
// Rows a task of the row-wise work (layer norm, convolutions) takes at least.
constexpr std::size_t rowsPerTask = 64;

// A size of the configuration, within what a Whisper network can have:
// every product of them that the weights' shapes and the buffers take
// stays far inside a size, and a value that a damaged or hostile file
// gives is refused here rather than met as an allocation or an index.
std::size_t number(const nlohmann::json &config, const char *key, std::size_t least, std::size_t most)
{
    // contains() has to come first, because operator[] on a const json object is undefined for a
    // missing key. The parser stores only non-negative integers as unsigned, so -1, 2.0 and "80"
    // are refused here as well.
    if (!config.contains(key) || !config[key].is_number_unsigned())
        throw SpeechError(std::string("la configurazione del modello non indica ") + key);
    const auto value = config[key].get<std::uint64_t>();
    if (value < least || value > most)
        throw SpeechError("la configurazione del modello indica " + std::string(key) + " " + std::to_string(value)
                          + ", fuori da quanto può avere una rete Whisper (da " + std::to_string(least) + " a "
                          + std::to_string(most) + ")");
    return std::size_t(value);
}

std::size_t blocksOf(std::size_t count, std::size_t size)
{
    // Rounds up: 1500 positions in blocks of 48 give (1500 + 47) / 48 = 32 blocks, the last one
    // partly filled. A count of zero gives no blocks.
    return (count + size - 1) / size;
}

// Positions in whole key panels.
std::size_t panelled(std::size_t positions)
{
    // 1500 positions take 94 panels, so 1504 places; the four spare ones belong to no position.
    // Every buffer of keys or scores is sized with this rounding.
    return blocksOf(positions, 16) * 16;
}

} // namespace

// Only the exact value "float32" changes the precision; an unset variable or any other text leaves
// the default of Options. The constructor that takes just a folder does not come through here, so
// it ignores the environment.
WhisperModel::Options WhisperModel::Options::fromEnvironment()
{
    Options options;
    const char *precision = std::getenv("TRASCRIVI_PRECISIONE");
    if (precision && std::strcmp(precision, "float32") == 0)
        options.precision = LinearLayer::Precision::float32;
    options.threads = ThreadPool::threadsFromEnvironment();
    return options;
}

WhisperModel::WhisperModel(const std::filesystem::path &folder)
    : WhisperModel(folder, Options())
{
}

// Members are initialised in the order the class declares them, so pool has to be declared before
// threadScores, which takes one slot per pool thread from it. The rest of the constructor fills
// dims first, since the shapes asked of the weights below all derive from it.
WhisperModel::WhisperModel(const std::filesystem::path &folder, Options options)
    : chosen(options)
    , kernels(CpuKernels::best())
    , weights(folder / "model.safetensors")
    , quantised(options.precision == LinearLayer::Precision::int8
                    ? std::make_unique<QuantisedWeights>(folder, folder / "model.safetensors")
                    : nullptr)
    , pool(options.threads)
    , threadScores(pool.size())
{
    // A missing file needs no test of its own: parsing the failed stream raises a parse error,
    // which becomes the same SpeechError as malformed text.
    std::ifstream in(folder / "config.json");
    nlohmann::json config;
    try {
        config = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception &) {
        throw SpeechError("la configurazione del modello " + (folder / "config.json").string() + " non è leggibile");
    }
    // Whisper's largest has 128 mels, 1280 wide, 32 layers of 20 heads,
    // 5120 wide feed-forward, 51,866 tokens, 448 of text context; the
    // limits leave room for larger ones.
    dims.mels = number(config, "num_mel_bins", 1, 512);
    dims.width = number(config, "d_model", 16, 8192);
    dims.encoderLayers = number(config, "encoder_layers", 1, 256);
    dims.decoderLayers = number(config, "decoder_layers", 1, 256);
    dims.encoderHeads = number(config, "encoder_attention_heads", 1, 512);
    dims.decoderHeads = number(config, "decoder_attention_heads", 1, 512);
    dims.encoderFeedForward = number(config, "encoder_ffn_dim", 1, 65536);
    dims.decoderFeedForward = number(config, "decoder_ffn_dim", 1, 65536);
    dims.vocabulary = number(config, "vocab_size", 1, std::size_t(1) << 20);
    dims.audioContext = number(config, "max_source_positions", melWindowFrames / 2, melWindowFrames / 2);
    dims.textContext = number(config, "max_target_positions", 1, 65536);
    // Heads are read in panels of 16 of their columns (Whisper's have 64).
    if (dims.width % dims.encoderHeads || dims.width % dims.decoderHeads || dims.width / dims.encoderHeads % 16
        || dims.width / dims.decoderHeads % 16)
        throw SpeechError("la configurazione del modello non descrive una rete Whisper");

    // From here the order matters only in two places: a weight is released after the layer built
    // from it, and quantised->finish() comes after the last make().
    const std::size_t d = dims.width;
    // Kernel 3 over the mels (or the first's outputs): rows of d inputs
    // by 3 taps, as the unfolded input has them.
    const auto convolution = [&](const std::string &name, std::size_t inputs) {
        const LinearLayer::Part part{weights.floats(name + ".weight", {d, inputs, 3}),
                                     weights.floats(name + ".bias", {d}), d};
        // The convolutions stay in float32 whatever precision was chosen, and do not pass through
        // quantised. With 128 mels the first takes 128 * 3 = 384 inputs per row.
        LinearLayer layer({part}, inputs * 3, LinearLayer::Precision::float32);
        weights.release(name + ".weight");
        return layer;
    };
    conv1 = convolution("model.encoder.conv1", dims.mels);
    conv2 = convolution("model.encoder.conv2", d);
    audioPositions = weights.floats("model.encoder.embed_positions.weight", {dims.audioContext, d});
    for (std::size_t i = 0; i < dims.encoderLayers; ++i)
        encoderLayers.push_back(layer("model.encoder.layers." + std::to_string(i), false, dims.encoderFeedForward));
    encoderNorm = norm("model.encoder.layer_norm");
    // The output projection is the token embedding (tied weights).
    const std::string embedding = "model.decoder.embed_tokens.weight";
    // This one layer serves both ends of the decoder: decode() multiplies by it to score the
    // vocabulary, and embed() reads a token's row back from it. That is why the embedding's own
    // weight can be released straight after.
    logits = make({{"model.decoder.embed_tokens", d, dims.vocabulary, false}}, d);
    weights.release(embedding);
    textPositions = weights.floats("model.decoder.embed_positions.weight", {dims.textContext, d});
    for (std::size_t i = 0; i < dims.decoderLayers; ++i)
        decoderLayers.push_back(layer("model.decoder.layers." + std::to_string(i), true, dims.decoderFeedForward));
    decoderNorm = norm("model.decoder.layer_norm");
    if (quantised)
        quantised->finish();
}

// Builds one layer from several weights that share their inputs, so that a single product computes
// them all. The outputs of the parts follow one another in each output row, in the order of parts.
LinearLayer WhisperModel::make(const std::vector<Weight> &parts, std::size_t inputs)
{
    // Reading is wrapped in a function so that the quantised path can be handed the means to get
    // the float weights without their being read here first.
    const auto read = [&] {
        std::vector<LinearLayer::Part> read;
        for (const Weight &weight : parts)
            read.push_back(part(weight));
        return read;
    };
    if (!quantised)
        return LinearLayer(read(), inputs, chosen.precision);
    // The quantised layer is asked for by its total outputs: query, key and value of a network
    // 1280 wide make 3 * 1280 = 3840 rows.
    std::size_t rows = 0;
    for (const Weight &weight : parts)
        rows += weight.outputs;
    return quantised->layer(rows, inputs, read);
}

LinearLayer::Part WhisperModel::part(const Weight &weight)
{
    LinearLayer::Part result;
    result.outputs = weight.outputs;
    // The file holds a matrix as outputs by inputs, the reverse of the order in which Weight names
    // the two. Without a bias, result.bias keeps its default.
    result.weight = weights.floats(weight.name + ".weight", {weight.outputs, weight.inputs});
    if (weight.withBias)
        result.bias = weights.floats(weight.name + ".bias", {weight.outputs});
    return result;
}

WhisperModel::Norm WhisperModel::norm(const std::string &name)
{
    return {weights.floats(name + ".weight", {dims.width}), weights.floats(name + ".bias", {dims.width})};
}

// Once a layer has its own copy, the file's is left to the page cache:
// the process keeps only what it computes with.
void WhisperModel::release(const std::string &name)
{
    weights.release(name);
}

// Builds one encoder or decoder layer from the tensors under name. Decoder layers get
// cross-attention as well, whose query is a layer apart from its keys and values: the query is
// computed for every token, the other two once per window in start().
WhisperModel::Layer WhisperModel::layer(const std::string &name, bool decoder, std::size_t feedForward)
{
    const std::size_t d = dims.width;
    Layer result;
    // Whisper's key projections have no bias.
    const auto projections = [&](const std::string &attention, bool query, bool keyAndValue) {
        // The order query, key, value is relied on elsewhere: in a self-attention row the query
        // starts at column 0, the key at d and the value at 2 * d. encode() and both decode()
        // methods index the projected rows that way.
        std::vector<Weight> parts;
        if (query)
            parts.push_back({attention + ".q_proj", d, d, true});
        if (keyAndValue) {
            parts.push_back({attention + ".k_proj", d, d, false});
            parts.push_back({attention + ".v_proj", d, d, true});
        }
        return make(parts, d);
    };
    result.selfNorm = norm(name + ".self_attn_layer_norm");
    result.selfProjection = projections(name + ".self_attn", true, true);
    result.selfOutput = make({{name + ".self_attn.out_proj", d, d, true}}, d);
    // Names the matrices whose file copy can go once the layers hold their own. Norms and biases
    // are not listed and so are not released.
    std::vector<std::string> used{".self_attn.q_proj", ".self_attn.k_proj", ".self_attn.v_proj", ".self_attn.out_proj",
                                  ".fc1", ".fc2"};
    if (decoder) {
        result.crossNorm = norm(name + ".encoder_attn_layer_norm");
        result.crossQuery = projections(name + ".encoder_attn", true, false);
        result.crossProjection = projections(name + ".encoder_attn", false, true);
        result.crossOutput = make({{name + ".encoder_attn.out_proj", d, d, true}}, d);
        used.insert(used.end(), {".encoder_attn.q_proj", ".encoder_attn.k_proj", ".encoder_attn.v_proj",
                                 ".encoder_attn.out_proj"});
    }
    result.feedForwardNorm = norm(name + ".final_layer_norm");
    result.up = make({{name + ".fc1", d, feedForward, true}}, d);
    result.down = make({{name + ".fc2", feedForward, d, true}}, feedForward);
    // This has to follow the last make() above, which may still read these weights through part().
    for (const std::string &weight : used)
        release(name + weight + ".weight");
    return result;
}

// Normalises rows of width d, split among the pool's threads. Input and output may be the same
// buffer, as at the end of encode(), since each task reads and writes only its own rows.
void WhisperModel::layerNorm(const Norm &norm, const float *input, std::size_t rows, float *output) const
{
    const std::size_t d = dims.width;
    // A task gets at least 64 rows when there is more than one: 1500 rows allow 23 tasks, fewer if
    // the pool is smaller. Below 128 rows, as when decoding a token, a single task does it all.
    const std::size_t tasks = std::max<std::size_t>(1, std::min(pool.size(), rows / rowsPerTask));
    pool.run(tasks, [&](std::size_t task, std::size_t) {
        const std::size_t begin = rows * task / tasks, end = rows * (task + 1) / tasks;
        kernels.layerNorm(input + begin * d, d, end - begin, d, norm.weight.data(), norm.bias.data(),
                          output + begin * d, d);
    });
}

// Every product of the network goes through here and shares linearScratch, so linear() must not be
// called from inside a pool task.
void WhisperModel::linear(const LinearLayer &layer, const float *input, std::size_t inputStride, std::size_t rows,
                          float *output, std::size_t outputStride, CpuKernels::Epilogue epilogue) const
{
    layer.apply(input, inputStride, rows, output, outputStride, epilogue, kernels, pool, linearScratch);
}

// Adds the feed-forward block's result to x in place. The norm goes to a separate buffer because x
// has to survive untouched until the last product accumulates onto it, which forms the residual
// connection.
void WhisperModel::feedForward(const Layer &layer, float *x, std::size_t rows) const
{
    const std::size_t d = dims.width, inner = layer.up.outputs();
    normed.resize(rows * d);
    hidden.resize(rows * inner);
    layerNorm(layer.feedForwardNorm, x, rows, normed.data());
    linear(layer.up, normed.data(), d, rows, hidden.data(), inner, CpuKernels::Epilogue::gelu);
    linear(layer.down, hidden.data(), inner, rows, x, d, CpuKernels::Epilogue::accumulate);
}

// Gives a pool thread its own score buffer, which grows to the largest request and is then reused.
// The pointer holds only until the same thread asks for more, and the contents are whatever the
// previous task left.
float *WhisperModel::scratchScores(std::size_t thread, std::size_t floats) const
{
    std::vector<float> &scores = threadScores[thread];
    if (scores.size() < floats)
        scores.resize(floats);
    return scores.data();
}

// Takes one window as mels rows of 3000 frames and returns 1500 rows of width d, one per audio
// position. The result is a fresh vector, while everything in between lives in the shared buffers.
std::vector<float> WhisperModel::encode(std::span<const float> melWindow) const
{
    const std::size_t d = dims.width, frames = melWindowFrames, positions = dims.audioContext, mels = dims.mels;
    const std::size_t heads = dims.encoderHeads, headWidth = d / heads;
    if (melWindow.size() != mels * frames)
        throw SpeechError("finestra di ingresso del modello di misura sbagliata");
    // Both convolutions (kernel 3, padding 1, the second of stride 2) as
    // matrix products over the unfolded input.
    columns.resize(std::max(frames * mels * 3, positions * d * 3));
    // Row t of columns holds, for each mel, the frames t - 1, t and t + 1, in the order of the
    // kernel's taps. The first row has no frame -1 and the last no frame 3000, so those taps are
    // zero.
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t c = 0; c < mels; ++c)
            for (std::size_t k = 0; k < 3; ++k) {
                // The difference is taken in a signed type because t + k - 1 is -1 for the first
                // tap of the first row; unsigned, it would wrap to a huge index.
                const std::ptrdiff_t source = std::ptrdiff_t(t + k) - 1;
                columns[(t * mels + c) * 3 + k]
                    = source >= 0 && source < std::ptrdiff_t(frames) ? melWindow[c * frames + std::size_t(source)] : 0.0f;
            }
    first.resize(frames * d);
    linear(conv1, columns.data(), mels * 3, frames, first.data(), d, CpuKernels::Epilogue::gelu);
    // Stride 2 centres row t on frame 2 * t: row 0 reads -1, 0 and 1, row 1499 reads 2997, 2998
    // and 2999. columns can be overwritten now, as conv1 has already left its output in first.
    for (std::size_t t = 0; t < positions; ++t)
        for (std::size_t k = 0; k < 3; ++k) {
            const std::ptrdiff_t source = std::ptrdiff_t(2 * t + k) - 1;
            const bool inside = source >= 0 && source < std::ptrdiff_t(frames);
            for (std::size_t c = 0; c < d; ++c)
                columns[(t * d + c) * 3 + k] = inside ? first[std::size_t(source) * d + c] : 0.0f;
        }
    std::vector<float> x(positions * d);
    linear(conv2, columns.data(), d * 3, positions, x.data(), d, CpuKernels::Epilogue::gelu);
    kernels.add(x.data(), audioPositions.data(), x.size());

    normed.resize(positions * d);
    projected.resize(positions * 3 * d);
    mixed.resize(positions * d);
    // The keys and values laid out as the decoder keeps them (KeyValues),
    // in the convolutions' buffer (free now): panels the products sweep
    // through in turn.
    const std::size_t panelledPositions = panelled(positions);
    // Sized for both uses: the two panelled halves need 2 * 1504 = 3008 rows of d, slightly more
    // than the 3000 the convolution left. The pointers below are taken after this resize because
    // it may move the buffer.
    first.resize(std::max(frames * d, 2 * panelledPositions * d));
    float *keys = first.data(), *values = first.data() + panelledPositions * d;
    // For 1500 positions there are 32 blocks of rows, the last holding 12. Each head is cut into
    // these blocks, so 20 heads make 640 tasks for the pool to share.
    const std::size_t rowBlocks = blocksOf(positions, attentionRows);
    const float scale = 1.0f / std::sqrt(float(headWidth));
    for (const Layer &layer : encoderLayers) {
        layerNorm(layer.selfNorm, x.data(), positions, normed.data());
        linear(layer.selfProjection, normed.data(), d, positions, projected.data(), 3 * d);
        // Each head writes only its own columns of the key panels and its own stretch of values,
        // so the heads can be laid out in parallel. This has to finish before any attention task
        // starts, since each of those reads the keys and values of all positions.
        pool.run(heads, [&](std::size_t h, std::size_t) {
            for (std::size_t p = 0; p < positions; ++p) {
                const float *row = projected.data() + p * 3 * d + h * headWidth;
                for (std::size_t j = 0; j < headWidth; ++j) {
                    keys[p / 16 * 16 * d + (h * headWidth + j) * 16 + p % 16] = row[d + j];
                    values[h * positions * headWidth + j / 16 * positions * 16 + p * 16 + j % 16] = row[2 * d + j];
                }
            }
        });
        // The strides restate the index formulas of the loop above: neighbouring key columns are
        // 16 floats apart, heads headWidth * 16, and panels of 16 positions d * 16. A change to
        // either side has to be made in both.
        CpuKernels::Attention at;
        at.queries = projected.data();
        at.queryStride = 3 * d;
        at.keys = keys;
        at.keyStride = 16;
        at.keyHeadStride = headWidth * 16;
        at.keyPanelStride = d * 16;
        at.values = values;
        at.valueStride = 16;
        at.valueHeadStride = positions * headWidth;
        at.valuePanelStride = positions * 16;
        at.keyCount = positions;
        at.headWidth = headWidth;
        at.scale = scale;
        at.out = mixed.data();
        at.outStride = d;
        // A task is one head and one block of rows: with 32 blocks, task 70 is head 2, block 6,
        // rows 288 to 335. The tasks share at for reading and differ in the rows or columns of
        // mixed they fill.
        pool.run(heads * rowBlocks, [&](std::size_t task, std::size_t thread) {
            const std::size_t h = task / rowBlocks, block = task % rowBlocks;
            const std::size_t begin = block * attentionRows, end = std::min(positions, begin + attentionRows);
            kernels.attend(at, h, begin, end, scratchScores(thread, attentionRows * panelled(positions)), nullptr);
        });
        linear(layer.selfOutput, mixed.data(), d, positions, x.data(), d, CpuKernels::Epilogue::accumulate);
        feedForward(layer, x.data(), positions);
    }
    // Input and output are the same buffer here, so the kernel has to work in place.
    layerNorm(encoderNorm, x.data(), positions, x.data());
    return x;
}

// Prepares a window for decoding: projects the encoder's rows into keys and values for each
// decoder layer, held through a shared pointer so that many sequences can use them. encoded must
// be the whole result of encode(). The returned state has no tokens yet.
WhisperModel::DecoderState WhisperModel::start(std::span<const float> encoded) const
{
    const std::size_t d = dims.width, positions = dims.audioContext;
    auto cross = std::make_shared<CrossAttention>();
    projected.resize(positions * 2 * d);
    // store() takes an explicit position for each row; here row p simply goes to position p.
    std::vector<std::size_t> all(positions);
    for (std::size_t p = 0; p < positions; ++p)
        all[p] = p;
    for (const Layer &layer : decoderLayers) {
        linear(layer.crossProjection, encoded.data(), d, positions, projected.data(), 2 * d);
        KeyValues &window = cross->layers.emplace_back();
        // The layout must be chosen before store() and point() compute any offset. By head suits a
        // cache like this one, which is grown once to its full size and then only read.
        window.byHead = true;
        grow(window, positions);
        // 1500 positions hold 93 full panels. With 4 threads there are 16 tasks: the first stores
        // positions 0 to 79, and the last runs from 1392 to 1499, taking in the 12 positions after
        // the last full panel.
        const std::size_t tasks = std::min(pool.size() * 4, positions / 16);
        pool.run(tasks, [&](std::size_t task, std::size_t) {
            // Whole panels a task: no two write the same cache line.
            const std::size_t begin = positions / 16 * task / tasks * 16,
                              end = task + 1 == tasks ? positions : positions / 16 * (task + 1) / tasks * 16;
            store(window, projected.data() + begin * 2 * d, 2 * d, end - begin, all.data() + begin);
        });
    }
    DecoderState state;
    state.cross = std::move(cross);
    state.self.resize(decoderLayers.size());
    return state;
}

// Begins an empty sequence over the window of other: the cross-attention is shared, not computed
// again, and the tokens of other are not carried over.
WhisperModel::DecoderState WhisperModel::restart(const DecoderState &other) const
{
    DecoderState state;
    state.cross = other.cross;
    state.self.resize(decoderLayers.size());
    return state;
}

namespace {

// Growing keeps what is stored where it is, because neither a key's index nor that of a value by
// position depends on the capacity: with width 1280, position 17 has its keys in the second panel,
// from 20481 on, however many panels follow.
template<typename T>
void growLayout(std::vector<T> &keys, std::vector<T> &values, std::size_t from, std::size_t to, std::size_t width,
                std::size_t headWidth, bool byHead)
{
    // Panels append to the keys; values by position append rows, values
    // by head move each head's rows to their new place.
    keys.resize(panelled(to) * width);
    if (!byHead || from == 0) {
        values.resize(to * width);
        return;
    }
    std::vector<T> moved(to * width);
    for (std::size_t h = 0; h < width / headWidth; ++h)
        std::copy_n(values.data() + h * from * headWidth, from * headWidth, moved.data() + h * to * headWidth);
    values = std::move(moved);
}

} // namespace

// Makes room for at least positions entries in one layer and never shrinks. Every user of the
// cache picks between the 16-bit halves and the floats by the same test on chosen.precision, so
// only one pair of vectors is ever filled.
void WhisperModel::grow(KeyValues &into, std::size_t positions) const
{
    if (positions <= into.positions)
        return;
    const std::size_t d = dims.width, headWidth = d / dims.decoderHeads;
    if (chosen.precision == LinearLayer::Precision::int8)
        growLayout(into.keyHalves, into.valueHalves, into.positions, positions, d, headWidth, into.byHead);
    else
        growLayout(into.keys, into.values, into.positions, positions, d, headWidth, into.byHead);
    into.positions = positions;
}

// Writes rows of projected keys and values into the cache at the given positions, for which grow()
// must already have made room. Each source row holds d key columns directly followed by d value
// columns; stride is the distance between rows and may be larger, as in decode(), where a query
// precedes them.
void WhisperModel::store(KeyValues &into, const float *source, std::size_t stride, std::size_t rows,
                         const std::size_t *positions) const
{
    const std::size_t d = dims.width, headWidth = d / dims.decoderHeads;
    // Column c of position p: keys at p / 16 * 16 * width + c * 16 + p % 16;
    // values at p * width + c, or by head h = c / headWidth, in panels of
    // 16 of its columns j = c % headWidth, at h * positions * headWidth
    // + j / 16 * positions * 16 + p * 16 + j % 16.
    const auto valueAt = [&](std::size_t p, std::size_t c) {
        // With width 1280, heads of 64 and 1500 positions, column 70 is column 6 of head 1. For
        // position 17 its value sits at 96000 + 17 * 16 + 6 = 96278 by head, or at 17 * 1280 + 70
        // = 21830 by position.
        const std::size_t j = c % headWidth;
        return into.byHead ? c / headWidth * into.positions * headWidth + j / 16 * into.positions * 16 + p * 16 + j % 16
                           : p * d + c;
    };
    if (chosen.precision == LinearLayer::Precision::float32) {
        for (std::size_t r = 0; r < rows; ++r) {
            const float *key = source + r * stride, *value = key + d;
            const std::size_t p = positions[r];
            // Points at the position's lane in its panel; consecutive columns are then 16 apart.
            // Position 17 starts at 16 * 1280 + 1, and its column 2 is at 20513.
            float *keys = into.keys.data() + p / 16 * 16 * d + p % 16;
            for (std::size_t c = 0; c < d; ++c) {
                keys[c * 16] = key[c];
                into.values[valueAt(p, c)] = value[c];
            }
        }
        return;
    }
    // A fixed buffer on the stack avoids an allocation in every task of start(). Rows longer than
    // it are converted in pieces.
    std::uint16_t halves[2048];
    for (std::size_t r = 0; r < rows; ++r) {
        const float *row = source + r * stride;
        const std::size_t p = positions[r];
        std::uint16_t *keys = into.keyHalves.data() + p / 16 * 16 * d + p % 16;
        // Key and value are converted as one run of 2 * d floats. At width 1280 that is a piece of
        // 2048 and one of 512, so a piece can straddle the border between them; the test on c
        // below sends each column to its side.
        for (std::size_t first = 0; first < 2 * d; first += 2048) {
            const std::size_t count = std::min<std::size_t>(2048, 2 * d - first);
            kernels.floatsToHalves(row + first, count, halves);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t c = first + i;
                if (c < d)
                    keys[c * 16] = halves[i];
                else
                    into.valueHalves[valueAt(p, c - d)] = halves[i];
            }
        }
    }
}

// Describes a cache to the attention kernel with the same offsets that store() writes by.
// headWidth must be set in attention beforehand, and the pointers are good only until the cache
// grows, so decode() calls this after reserveTokens().
void WhisperModel::point(CpuKernels::Attention &attention, const KeyValues &from) const
{
    const std::size_t d = dims.width, headWidth = attention.headWidth;
    attention.keyStride = 16;
    attention.keyHeadStride = headWidth * 16;
    attention.keyPanelStride = d * 16;
    // By position, a head's columns lie side by side within a row of d, so the next head is
    // headWidth further on and there are no panels to step over.
    attention.valueStride = from.byHead ? 16 : d;
    attention.valueHeadStride = from.byHead ? from.positions * headWidth : headWidth;
    attention.valuePanelStride = from.byHead ? from.positions * 16 : 0;
    if (chosen.precision == LinearLayer::Precision::int8) {
        attention.keyHalves = from.keyHalves.data();
        attention.valueHalves = from.valueHalves.data();
    } else {
        attention.keys = from.keys.data();
        attention.values = from.values.data();
    }
}

// Makes to continue from the same tokens as from, while later tokens go to each separately. The
// buffers of to are reused when they are large enough. The two must be different states, because
// the length of to is cleared before that of from is read.
void WhisperModel::copy(const DecoderState &from, DecoderState &to) const
{
    const std::size_t d = dims.width;
    to.cross = from.cross;
    to.self.resize(decoderLayers.size());
    to.length = 0;
    reserveTokens(to, from.length);
    // Whole panels of keys; the values by position, row after row.
    const std::size_t keys = panelled(from.length) * d, values = from.length * d;
    for (std::size_t l = 0; l < decoderLayers.size(); ++l) {
        const KeyValues &source = from.self[l];
        KeyValues &target = to.self[l];
        if (chosen.precision == LinearLayer::Precision::int8) {
            std::copy_n(source.keyHalves.data(), keys, target.keyHalves.data());
            std::copy_n(source.valueHalves.data(), values, target.valueHalves.data());
        } else {
            std::copy_n(source.keys.data(), keys, target.keys.data());
            std::copy_n(source.values.data(), values, target.values.data());
        }
    }
    to.length = from.length;
}

// Room for `tokens` tokens' keys and values, grown in steps: most windows
// need far fewer than the text context holds, and a search keeps several.
void WhisperModel::reserveTokens(DecoderState &state, std::size_t tokens) const
{
    constexpr std::size_t step = 64;
    if (tokens <= state.capacity)
        return;
    // 65 tokens reserve 128 places. The cap keeps the last step from going past the text context
    // rounded up to whole panels; it leaves enough room because both decode() methods refuse
    // positions beyond the context before coming here.
    const std::size_t capacity = std::min(panelled(dims.textContext), blocksOf(tokens, step) * step);
    for (KeyValues &layer : state.self)
        grow(layer, capacity);
    state.capacity = capacity;
}

// Writes the sum of token and position embedding for each token. It throws on an unknown token or
// a position past the text context, and both decode() methods call it before they touch any state,
// so a refused input leaves the sequences as they were.
void WhisperModel::embed(std::span<const int> tokens, std::span<const std::size_t> positions, float *x) const
{
    const std::size_t d = dims.width;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto token = std::size_t(tokens[i]);
        if (tokens[i] < 0 || token >= dims.vocabulary)
            throw SpeechError("simbolo fuori dal vocabolario del modello");
        if (positions[i] >= dims.textContext)
            throw SpeechError("sequenza di testo oltre il contesto del modello");
        float *row = x + i * d;
        logits.row(token, row);
        kernels.add(row, textPositions.data() + positions[i] * d, d);
    }
}

// Appends several tokens to one sequence in a single pass and returns the scores for the token
// after the last. When both heads and scores are given, the cross-attention scores of the listed
// layer and head pairs are appended to scores.
std::vector<float> WhisperModel::decode(DecoderState &state, std::span<const int> tokens,
                                        const std::vector<std::pair<std::size_t, std::size_t>> *heads,
                                        std::vector<std::vector<float>> *scores) const
{
    const std::size_t d = dims.width, n = tokens.size(), past = state.length, audio = dims.audioContext;
    const std::size_t headCount = dims.decoderHeads, headWidth = d / headCount;
    if (n == 0 || past + n > dims.textContext)
        throw SpeechError("sequenza di testo oltre il contesto del modello");
    // at is each token's place in the cache and visible how many keys it may look at, itself
    // included. With 4 tokens stored and 3 new ones, they go to 4, 5 and 6 and see 5, 6 and 7
    // keys, so none sees a later one.
    std::vector<std::size_t> at(n), visible(n);
    for (std::size_t i = 0; i < n; ++i) {
        at[i] = past + i;
        visible[i] = past + i + 1;
    }
    std::vector<float> x(n * d);
    embed(tokens, at, x.data());
    reserveTokens(state, past + n);
    const std::size_t capacity = state.capacity;

    normed.resize(n * d);
    projected.resize(n * 3 * d);
    mixed.resize(n * d);
    const std::size_t rowBlocks = blocksOf(n, attentionRows);
    const float scale = 1.0f / std::sqrt(float(headWidth));
    for (std::size_t l = 0; l < decoderLayers.size(); ++l) {
        const Layer &layer = decoderLayers[l];
        layerNorm(layer.selfNorm, x.data(), n, normed.data());
        linear(layer.selfProjection, normed.data(), d, n, projected.data(), 3 * d);
        // The new keys and values must be in the cache before the attention runs, as the tokens
        // attend to each other and to themselves. Adding d skips the query at the start of each
        // projected row.
        store(state.self[l], projected.data() + d, 3 * d, n, at.data());
        CpuKernels::Attention self;
        self.queries = projected.data();
        self.queryStride = 3 * d;
        self.headWidth = headWidth;
        point(self, state.self[l]);
        self.keyCount = past + n;
        self.visible = visible.data();
        self.scale = scale;
        self.out = mixed.data();
        self.outStride = d;
        // Scratch is sized by the capacity rather than the tokens stored, so it grows only when
        // the cache does, not at every step.
        pool.run(headCount * rowBlocks, [&](std::size_t task, std::size_t thread) {
            const std::size_t h = task / rowBlocks, begin = task % rowBlocks * attentionRows;
            kernels.attend(self, h, begin, std::min(n, begin + attentionRows),
                           scratchScores(thread, attentionRows * panelled(capacity)), nullptr);
        });
        linear(layer.selfOutput, mixed.data(), d, n, x.data(), d, CpuKernels::Epilogue::accumulate);

        layerNorm(layer.crossNorm, x.data(), n, normed.data());
        // Overwrites the self-attention projections, which are no longer needed: the queries have
        // been used and the keys and values are in the cache. Rows are now d apart.
        linear(layer.crossQuery, normed.data(), d, n, projected.data(), d);
        // The scores of this layer's alignment heads, by head.
        std::vector<float *> captured(headCount, nullptr);
        // Results are appended by layer and then by head, whatever the order of the list, and a
        // pair listed twice is captured once. Each holds n rows of one score per audio position.
        // The pointers stay valid while scores grows, because moving the inner vectors keeps their
        // storage.
        if (heads && scores)
            for (std::size_t h = 0; h < headCount; ++h)
                if (std::find(heads->begin(), heads->end(), std::pair{l, h}) != heads->end())
                    captured[h] = scores->emplace_back(n * audio).data();
        CpuKernels::Attention cross;
        cross.queries = projected.data();
        cross.queryStride = d;
        cross.headWidth = headWidth;
        point(cross, state.cross->layers[l]);
        cross.keyCount = audio;
        cross.scale = scale;
        cross.out = mixed.data();
        cross.outStride = d;
        pool.run(headCount * rowBlocks, [&](std::size_t task, std::size_t thread) {
            const std::size_t h = task / rowBlocks, begin = task % rowBlocks * attentionRows;
            kernels.attend(cross, h, begin, std::min(n, begin + attentionRows),
                           scratchScores(thread, attentionRows * panelled(audio)),
                           captured[h] ? captured[h] + begin * audio : nullptr);
        });
        linear(layer.crossOutput, mixed.data(), d, n, x.data(), d, CpuKernels::Epilogue::accumulate);
        feedForward(layer, x.data(), n);
    }
    // Advanced only after the last layer, since each of them stores its keys at the same positions
    // counted from past.
    state.length = past + n;

    // Only the last position's next token is asked for.
    layerNorm(decoderNorm, x.data() + (n - 1) * d, 1, normed.data());
    std::vector<float> out(dims.vocabulary);
    linear(logits, normed.data(), d, 1, out.data(), dims.vocabulary);
    return out;
}

// Convenience form that returns a new vector at each step; the local logits hides the model's
// layer of that name here.
std::vector<float> WhisperModel::decode(std::span<DecoderState *const> states, std::span<const int> tokens) const
{
    std::vector<float> logits;
    decode(states, tokens, logits);
    return logits;
}

// Advances several sequences by one token each, tokens[i] going to states[i], so that their rows
// share the large matrix products. Row i of out receives the scores for the token that follows in
// states[i]. The states must be distinct: one listed twice would store both tokens at the same
// position.
void WhisperModel::decode(std::span<DecoderState *const> states, std::span<const int> tokens,
                          std::vector<float> &out) const
{
    const std::size_t d = dims.width, n = states.size(), audio = dims.audioContext;
    const std::size_t headCount = dims.decoderHeads, headWidth = d / headCount;
    if (n == 0 || tokens.size() != n)
        throw SpeechError("passo del decodificatore senza sequenze");
    std::vector<std::size_t> at(n);
    // The sequences may differ in length, so each token gets its own position, the next free one
    // of its state.
    for (std::size_t i = 0; i < n; ++i)
        at[i] = states[i]->length;
    std::vector<float> x(n * d);
    embed(tokens, at, x.data());
    for (DecoderState *state : states)
        reserveTokens(*state, state->length + 1);
    // Sequences over the same window read its cross-attention together.
    std::vector<std::vector<std::size_t>> windows;
    // Groups hold row numbers, compared by whether the states share the same cross-attention
    // object. If rows 0 and 2 use one window and row 1 another, the groups are {0, 2} and {1}.
    // They hold for all layers, so they are made once.
    for (std::size_t i = 0; i < n; ++i) {
        const auto same = std::find_if(windows.begin(), windows.end(), [&](const std::vector<std::size_t> &group) {
            return states[group.front()]->cross == states[i]->cross;
        });
        if (same == windows.end())
            windows.push_back({i});
        else
            same->push_back(i);
    }

    normed.resize(n * d);
    projected.resize(n * 3 * d);
    mixed.resize(n * d);
    // Only needed when there is more than one window: the rows of a group are brought together in
    // the first and its results land in the second.
    std::vector<float> groupQueries(n * d), groupMixed(n * d);
    const float scale = 1.0f / std::sqrt(float(headWidth));
    for (std::size_t l = 0; l < decoderLayers.size(); ++l) {
        const Layer &layer = decoderLayers[l];
        layerNorm(layer.selfNorm, x.data(), n, normed.data());
        linear(layer.selfProjection, normed.data(), d, n, projected.data(), 3 * d);
        for (std::size_t i = 0; i < n; ++i)
            store(states[i]->self[l], projected.data() + i * 3 * d + d, 3 * d, 1, &at[i]);
        // Each sequence over its own tokens: a task per sequence and head.
        pool.run(n * headCount, [&](std::size_t task, std::size_t thread) {
            const std::size_t i = task / headCount, h = task % headCount;
            const DecoderState &state = *states[i];
            CpuKernels::Attention self;
            self.queries = projected.data() + i * 3 * d;
            self.queryStride = 3 * d;
            self.headWidth = headWidth;
            point(self, state.self[l]);
            // The length still excludes the token just stored, hence the one added; it is raised
            // only after all layers. No visible limits are needed, as a sequence has a single new
            // row and nothing after it.
            self.keyCount = state.length + 1;
            self.scale = scale;
            self.out = mixed.data() + i * d;
            self.outStride = d;
            kernels.attend(self, h, 0, 1, scratchScores(thread, panelled(state.capacity)), nullptr);
        });
        linear(layer.selfOutput, mixed.data(), d, n, x.data(), d, CpuKernels::Epilogue::accumulate);

        layerNorm(layer.crossNorm, x.data(), n, normed.data());
        linear(layer.crossQuery, normed.data(), d, n, projected.data(), d);
        for (const std::vector<std::size_t> &group : windows) {
            const KeyValues &window = states[group.front()]->cross->layers[l];
            const std::size_t rows = group.size();
            // All the rows in order (one window, as a search has it) need
            // no gathering.
            const bool whole = rows == n;
            // Gathers the group's rows: for {0, 2}, rows 0 and 2 of the queries become rows 0 and
            // 1, so that one call can run over consecutive rows.
            if (!whole)
                for (std::size_t g = 0; g < rows; ++g)
                    std::copy_n(projected.data() + group[g] * d, d, groupQueries.data() + g * d);
            CpuKernels::Attention cross;
            cross.queries = whole ? projected.data() : groupQueries.data();
            cross.queryStride = d;
            cross.headWidth = headWidth;
            point(cross, window);
            cross.keyCount = audio;
            cross.scale = scale;
            cross.out = whole ? mixed.data() : groupMixed.data();
            cross.outStride = d;
            const std::size_t rowBlocks = blocksOf(rows, attentionRows);
            pool.run(headCount * rowBlocks, [&](std::size_t task, std::size_t thread) {
                const std::size_t h = task / rowBlocks, begin = task % rowBlocks * attentionRows;
                kernels.attend(cross, h, begin, std::min(rows, begin + attentionRows),
                               scratchScores(thread, attentionRows * panelled(audio)), nullptr);
            });
            // Puts each result back in its sequence's row, since the products that follow run over
            // all n rows in the order of states.
            if (!whole)
                for (std::size_t g = 0; g < rows; ++g)
                    std::copy_n(groupMixed.data() + g * d, d, mixed.data() + group[g] * d);
        }
        linear(layer.crossOutput, mixed.data(), d, n, x.data(), d, CpuKernels::Epilogue::accumulate);
        feedForward(layer, x.data(), n);
    }
    // The new tokens count as part of their sequences from here on.
    for (DecoderState *state : states)
        ++state->length;

    layerNorm(decoderNorm, x.data(), n, normed.data());
    // A caller that passes the same vector at each step spares its allocation once it is large
    // enough.
    out.resize(n * dims.vocabulary);
    linear(logits, normed.data(), d, n, out.data(), dims.vocabulary);
}
