// Whisper's encoder on one 30 s log-mel window, either through libtorch's
// tensor ops or through our WhisperModel over OpenBLAS, both on one core and
// over the same weights. Each engine runs in its own process so that its
// peak RSS is its own; libtorch-compare.sh runs both and compares outputs.
//
//   encoder_torch_compare --engine torch|ours --output FILE [--runs N]
//   encoder_torch_compare --compare FILE FILE

#include "whisper/LogMelSpectrogram.h"
#include "whisper/SafetensorsFile.h"
#include "speech/SpeechError.h"
#include "whisper/WhisperModel.h"

#include <cblas.h>
#include <nlohmann/json.hpp>
#include <torch/torch.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// 3000 frames over 30 s is one frame every 10 ms. The second convolution halves them to 1500
// positions, which is what the position table has to match.
constexpr std::size_t melFrames = 3000;
constexpr std::size_t sampleRate = 16000;

std::filesystem::path modelFolder()
{
    // The variable wins over the folder under HOME; without HOME the path starts at the current
    // directory.
    if (const char *root = std::getenv("TRASCRIVI_MODELLI"))
        return std::filesystem::path(root) / "openai--whisper-base";
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local/share/trascrivi/modelli/openai--whisper-base";
}

// 30 s of speech: PocketSphinx's test recordings (16 kHz, 16-bit, mono raw)
// one after another, again until the window is full.
std::vector<float> speechClip()
{
    const char *names[] = {"goforward.raw", "numbers.raw", "something.raw"};
    std::vector<float> pieces;
    // A recording that cannot be opened adds nothing, so the clip is made of whichever files are
    // there; only when none gives a sample does the function throw.
    for (const char *name : names) {
        std::ifstream in(std::filesystem::path("/usr/share/pocketsphinx/test/data") / name, std::ios::binary);
        std::int16_t sample;
        // Samples are read in the machine's own byte order; an odd last byte fails the read and is
        // dropped.
        while (in.read(reinterpret_cast<char *>(&sample), sizeof sample))
            pieces.push_back(float(sample) / 32768.0f);
    }
    if (pieces.empty())
        throw std::runtime_error("no speech in /usr/share/pocketsphinx/test/data (pocketsphinx-en-us)");
    std::vector<float> clip(30 * sampleRate);
    // 480000 samples, wrapping round the recordings: with 100000 samples in all, sample 250000 is
    // piece 50000.
    for (std::size_t i = 0; i < clip.size(); ++i)
        clip[i] = pieces[i % pieces.size()];
    return clip;
}

// The first 3000 frames, mel-major, as WhisperModel::encode takes them.
std::vector<float> melWindow(std::size_t mels)
{
    // Both engines get their input from here, with the band count of their own model, so their
    // outputs can be compared value by value.
    LogMelSpectrogram spectrogram(mels);
    spectrogram.compute(speechClip());
    std::vector<float> window(mels * melFrames);
    // Each band's frames lie together: band 2, frame 5 goes to 2 * 3000 + 5 = 6005.
    for (std::size_t m = 0; m < mels; ++m)
        for (std::size_t f = 0; f < melFrames; ++f)
            window[m * melFrames + f] = spectrogram.at(m, f);
    return window;
}

double cpuSeconds()
{
    // Process CPU time adds up all threads and leaves out time spent waiting, so other load on the
    // machine disturbs it less than it would a wall clock.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The same network written with libtorch's functional ops over tensors that
// borrow SafetensorsFile's mapped floats.
class TorchEncoder
{
public:
    // Reads the sizes from config.json first, since the shapes asked for below, and those norm()
    // builds, depend on them. A missing key or unreadable JSON throws, and main turns that into
    // status 1.
    explicit TorchEncoder(const std::filesystem::path &folder)
        : weights(folder / "model.safetensors")
    {
        std::ifstream in(folder / "config.json");
        const nlohmann::json config = nlohmann::json::parse(in);
        mels = config.at("num_mel_bins").get<std::int64_t>();
        width = config.at("d_model").get<std::int64_t>();
        heads = config.at("encoder_attention_heads").get<std::int64_t>();
        const auto layerCount = config.at("encoder_layers").get<std::int64_t>();
        const auto feedForward = config.at("encoder_ffn_dim").get<std::int64_t>();
        const auto positions = config.at("max_source_positions").get<std::int64_t>();
        // Convolution weights are output channels x input channels x kernel length, so the first
        // layer takes mel bands to the model's width.
        conv1Weight = tensor("model.encoder.conv1.weight", {width, mels, 3});
        conv1Bias = tensor("model.encoder.conv1.bias", {width});
        conv2Weight = tensor("model.encoder.conv2.weight", {width, width, 3});
        conv2Bias = tensor("model.encoder.conv2.bias", {width});
        audioPositions = tensor("model.encoder.embed_positions.weight", {positions, width});
        for (std::int64_t i = 0; i < layerCount; ++i) {
            const std::string name = "model.encoder.layers." + std::to_string(i);
            Layer layer;
            layer.selfNorm = norm(name + ".self_attn_layer_norm");
            layer.query = tensor(name + ".self_attn.q_proj.weight", {width, width});
            layer.queryBias = tensor(name + ".self_attn.q_proj.bias", {width});
            // The key projection has no bias in Whisper, unlike query, value and output; encode()
            // therefore calls linear without one for it.
            layer.key = tensor(name + ".self_attn.k_proj.weight", {width, width});
            layer.value = tensor(name + ".self_attn.v_proj.weight", {width, width});
            layer.valueBias = tensor(name + ".self_attn.v_proj.bias", {width});
            layer.output = tensor(name + ".self_attn.out_proj.weight", {width, width});
            layer.outputBias = tensor(name + ".self_attn.out_proj.bias", {width});
            layer.feedForwardNorm = norm(name + ".final_layer_norm");
            // Linear weights are stored output x input, which is why fc1 and fc2 have their two
            // sizes the other way round.
            layer.up = tensor(name + ".fc1.weight", {feedForward, width});
            layer.upBias = tensor(name + ".fc1.bias", {feedForward});
            layer.down = tensor(name + ".fc2.weight", {width, feedForward});
            layer.downBias = tensor(name + ".fc2.bias", {width});
            layers.push_back(std::move(layer));
        }
        finalNorm = norm("model.encoder.layer_norm");
    }

    std::size_t melCount() const { return std::size_t(mels); }

    // Runs the network on mels x 3000 floats and returns positions x width floats, one position
    // after another. The window is not const because from_blob wants a mutable pointer; it is
    // borrowed, not copied, and has to outlive the call.
    std::vector<float> encode(std::vector<float> &window) const
    {
        namespace F = torch::nn::functional;
        // No autograd records are kept, so the timed run pays for the inference alone.
        torch::InferenceMode guard;
        const torch::Tensor input = torch::from_blob(window.data(), {1, mels, std::int64_t(melFrames)});
        // A kernel of 3 with one frame of padding at each end keeps the 3000 frames.
        torch::Tensor x = torch::gelu(F::conv1d(input, conv1Weight, F::Conv1dFuncOptions().bias(conv1Bias).padding(1)));
        // Stride 2 halves the time axis: (3000 + 2 - 3) / 2 + 1 = 1500, the division rounded down.
        x = torch::gelu(F::conv1d(x, conv2Weight, F::Conv1dFuncOptions().bias(conv2Bias).stride(2).padding(1)));
        x = x.squeeze(0).transpose(0, 1) + audioPositions; // positions x width
        // The width has to be a multiple of the head count, or the view in split fails. A width of
        // 512 with 8 heads gives 64 per head and a scale of 1/8.
        const std::int64_t positions = x.size(0), headWidth = width / heads;
        const double scale = 1.0 / std::sqrt(double(headWidth));
        for (const Layer &layer : layers) {
            // The norm comes before the attention, and the result is added to the x that was not
            // normalised; the feed-forward half below does the same.
            const torch::Tensor h = normed(x, layer.selfNorm);
            // positions x width -> heads x positions x headWidth
            auto split = [&](const torch::Tensor &t) { return t.view({positions, heads, headWidth}).transpose(0, 1); };
            const torch::Tensor q = split(F::linear(h, layer.query, layer.queryBias));
            const torch::Tensor k = split(F::linear(h, layer.key));
            const torch::Tensor v = split(F::linear(h, layer.value, layer.valueBias));
            // The product is heads x positions x positions, and the softmax over the last axis
            // makes each row of weights sum to one. There is no mask: a position attends to later
            // ones as well as earlier ones.
            const torch::Tensor attention = torch::softmax(torch::matmul(q, k.transpose(1, 2)) * scale, -1);
            // After the transpose the heads' values are no longer in one run of memory, so joining
            // them back to the full width needs reshape, which may copy, where view would fail.
            const torch::Tensor mixed = torch::matmul(attention, v).transpose(0, 1).reshape({positions, width});
            x = x + F::linear(mixed, layer.output, layer.outputBias);
            const torch::Tensor up = torch::gelu(F::linear(normed(x, layer.feedForwardNorm), layer.up, layer.upBias));
            x = x + F::linear(up, layer.down, layer.downBias);
        }
        // The copy below walks the data as one flat array, which holds only for a contiguous
        // tensor.
        x = normed(x, finalNorm).contiguous();
        return {x.data_ptr<float>(), x.data_ptr<float>() + x.numel()};
    }

private:
    struct Norm
    {
        torch::Tensor weight, bias;
    };
    struct Layer
    {
        Norm selfNorm, feedForwardNorm;
        torch::Tensor query, queryBias, key, value, valueBias, output, outputBias, up, upBias, down, downBias;
    };

    // Wraps the named weights without copying them. The tensor does not own its memory, so it is
    // valid only as long as the weights member is.
    torch::Tensor tensor(const std::string &name, const std::vector<std::int64_t> &shape)
    {
        std::vector<std::size_t> expected(shape.begin(), shape.end());
        std::span<const float> data = weights.floats(name, expected);
        // The mapping is read-only; the tensors are only ever read.
        return torch::from_blob(const_cast<float *>(data.data()), shape);
    }
    Norm norm(const std::string &name) { return {tensor(name + ".weight", {width}), tensor(name + ".bias", {width})}; }
    torch::Tensor normed(const torch::Tensor &x, const Norm &n) const
    {
        // Normalises each position over its own width values; the 1e-5 added to the variance keeps
        // a constant row from dividing by zero.
        return torch::layer_norm(x, {width}, n.weight, n.bias, 1e-5);
    }

    // Declared before the tensors so that it is destroyed after them: they point into its memory.
    SafetensorsFile weights;
    std::int64_t mels = 0, width = 0, heads = 0;
    torch::Tensor conv1Weight, conv1Bias, conv2Weight, conv2Bias, audioPositions;
    std::vector<Layer> layers;
    Norm finalNorm;
};

// Returns the process's exit status: 0 when the two outputs agree, 1 when they differ or cannot be
// compared.
int compare(const std::string &first, const std::string &second)
{
    auto load = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<float> values;
        float value;
        while (in.read(reinterpret_cast<char *>(&value), sizeof value))
            values.push_back(value);
        return values;
    };
    const std::vector<float> a = load(first), b = load(second);
    // A file that cannot be opened loads as empty and ends here too, so two missing files do not
    // count as agreement.
    if (a.empty() || a.size() != b.size()) {
        std::cerr << "outputs differ in size: " << a.size() << " and " << b.size() << " values\n";
        return 1;
    }
    // The scale is printed to judge the difference by; the verdict below uses the absolute
    // difference alone.
    double largest = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, double(std::fabs(a[i] - b[i])));
        scale = std::max(scale, double(std::fabs(a[i])));
    }
    std::printf("agreement: %zu values, max abs difference %.3g (largest |value| %.3g)\n", a.size(), largest, scale);
    // Float32 through different summation orders: a real fault (a
    // transposed weight, a missing bias) shows as differences of order one.
    return largest < 1e-2 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--compare")
        return compare(args[1], args[2]);
    std::string engine, output;
    // Kept at one or more, as the median and the extremes below need at least one time; text that
    // is no number counts as 0 and becomes 1.
    int runs = 5;
    // Options come in pairs of name and value; an unknown name is passed over with its value, and
    // a lone last argument is ignored.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--engine")
            engine = args[i + 1];
        else if (args[i] == "--output")
            output = args[i + 1];
        else if (args[i] == "--runs")
            runs = std::max(1, std::atoi(args[i + 1].c_str()));
    }
    if ((engine != "torch" && engine != "ours") || output.empty()) {
        std::cerr << "usage: " << argv[0] << " --engine torch|ours --output FILE [--runs N]\n"
                  << "       " << argv[0] << " --compare FILE FILE\n";
        // Status 2 marks wrong usage, 1 a run that failed.
        return 2;
    }
    // One core each: libtorch's intra-op pool and OpenBLAS's threads.
    openblas_set_num_threads(1);
    torch::set_num_threads(1);
    // libtorch accepts this only before its inter-op pool has started, so it stands ahead of any
    // tensor work.
    torch::set_num_interop_threads(1);

    try {
        std::vector<double> times;
        std::vector<float> encoded;
        // Only the engine asked for is built, so the other's weights do not count in the peak
        // memory.
        if (engine == "torch") {
            const TorchEncoder encoder(modelFolder());
            std::vector<float> window = melWindow(encoder.melCount());
            for (int r = 0; r < runs; ++r) {
                // Loading the model and making the mel window lie outside the timing. Weights that
                // are mapped from the file can be paged in during the first run, which the median
                // of several runs evens out.
                const double start = cpuSeconds();
                encoded = encoder.encode(window);
                times.push_back(cpuSeconds() - start);
            }
        } else {
            const WhisperModel model(modelFolder());
            const std::vector<float> window = melWindow(model.dimensions().mels);
            for (int r = 0; r < runs; ++r) {
                const double start = cpuSeconds();
                encoded = model.encode(window);
                times.push_back(cpuSeconds() - start);
            }
        }
        // Sorted for the median, the minimum and the maximum alike: with 5 runs the median is the
        // third time.
        std::sort(times.begin(), times.end());
        rusage usage{};
        // Linux gives ru_maxrss in KiB, hence the division by 1024. It is the peak of the whole
        // process, loading and spectrogram included.
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%-5s encoder: median %.3f CPU-s of %d runs (min %.3f, max %.3f), peak RSS %.1f MiB\n",
                    engine.c_str(), times[times.size() / 2], runs, times.front(), times.back(),
                    double(usage.ru_maxrss) / 1024.0);
        // Raw floats of the last run, without a header, in the form compare() loads them.
        std::ofstream out(output, std::ios::binary);
        out.write(reinterpret_cast<const char *>(encoded.data()), std::streamsize(encoded.size() * sizeof(float)));
        // The stream stays failed if the file could not be opened or written, which gives status
        // 1.
        return out ? 0 : 1;
    } catch (const std::exception &error) {
        std::cerr << engine << ": " << error.what() << '\n';
        return 1;
    }
}
