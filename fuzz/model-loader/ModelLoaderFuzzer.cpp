// The Whisper model's loader on any model folder: the weights' header, the
// configuration, the vocabulary, the added tokens and the generation
// settings as they come, the weights' data made here at the length asked
// for. Loading either refuses the model with a SpeechError (the program's
// status 5, and the model installed again) or gives a model that holds
// together: every token the tokenizer names has a row in the weights,
// every alignment head is in the decoder, and a small one encodes and
// decodes its start sequence to finite logits. Anything else (another
// exception, an abort, a read outside the mapping) is a finding.
//
// The input is six parts separated by NUL bytes:
//   "<data bytes> [int8] [encode] [h=<header length>]", the header,
//   config.json, vocab.json, added_tokens.json, generation_config.json
// A part that is missing leaves its file out. The data bytes (at most
// 1 MiB) repeat 00 3c, finite in every type the reader widens. "int8"
// loads the 8-bit layers, "encode" runs the encoder too, and "h=" gives
// the weights' header length in place of the header's own. "convertito"
// makes the weights the model's 8-bit form (pesi-int8.safetensors, read
// on the int8 path) in place of the hub's model.safetensors.

#include "speech/SpeechError.h"
#include "whisper/LoadedWhisperModel.h"
#include "whisper/TokenRules.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A broken promise ends the run like a crash, naming what broke.
[[noreturn]] void broken(const char *what, int line)
{
    std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, line, what);
    std::abort();
}
#define REQUIRE(condition) ((condition) ? void(0) : broken(#condition, __LINE__))

constexpr std::size_t mostDataBytes = 1 << 20;

const std::filesystem::path &folder()
{
    static const std::filesystem::path made = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "model-loader-fuzz.XXXXXX").string();
        REQUIRE(::mkdtemp(pattern.data()) != nullptr);
        return std::filesystem::path(pattern);
    }();
    static const bool removedAtExit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    }) == 0;
    (void)removedAtExit;
    return made;
}

void write(const std::filesystem::path &path, std::string_view contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), std::streamsize(contents.size()));
    REQUIRE(out.good());
}

struct Settings
{
    std::size_t dataBytes = 0;
    bool int8 = false;
    bool encode = false;
    bool converted = false;
    bool headerLengthGiven = false;
    std::uint64_t headerLength = 0;
};

Settings settingsOf(std::string_view text)
{
    Settings settings;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (word == "int8") {
            settings.int8 = true;
        } else if (word == "encode") {
            settings.encode = true;
        } else if (word == "convertito") {
            settings.converted = true;
            settings.int8 = true;
        } else if (word.starts_with("h=")) {
            settings.headerLengthGiven
                = std::from_chars(word.data() + 2, word.data() + word.size(), settings.headerLength).ec == std::errc();
        } else {
            std::size_t bytes = 0;
            if (std::from_chars(word.data(), word.data() + word.size(), bytes).ec == std::errc())
                settings.dataBytes = std::min(bytes, mostDataBytes);
        }
    }
    return settings;
}

// Small enough to run through in a moment.
bool small(const WhisperModel::Dimensions &dimensions)
{
    return dimensions.width <= 64 && dimensions.mels <= 128 && dimensions.encoderLayers + dimensions.decoderLayers <= 4
           && dimensions.encoderFeedForward <= 256 && dimensions.decoderFeedForward <= 256
           && dimensions.vocabulary <= 4096;
}

bool finite(const std::vector<float> &values)
{
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

void use(const LoadedWhisperModel &loaded, bool encode)
{
    const WhisperTokenizer &tokenizer = loaded.tokenizer;
    const WhisperModel &model = loaded.model;
    const WhisperModel::Dimensions &dimensions = model.dimensions();
    REQUIRE(tokenizer.largestToken() >= 0 && std::size_t(tokenizer.largestToken()) < dimensions.vocabulary);
    REQUIRE(tokenizer.endOfText < tokenizer.startOfTranscript && tokenizer.startOfTranscript < tokenizer.timestampBegin);
    for (const auto &[layer, head] : tokenizer.alignmentHeads)
        REQUIRE(layer < dimensions.decoderLayers && head < dimensions.decoderHeads);
    REQUIRE(dimensions.textContext >= 448);
    for (int token = 0; token < int(std::min<std::size_t>(dimensions.vocabulary, 4096)); ++token)
        (void)tokenizer.text(token);
    if (!small(dimensions))
        return;

    // The encoder attends over 1500 positions, a quarter of a second here:
    // only when asked, and the decoder otherwise over an output of its own.
    std::vector<float> encoded(dimensions.audioContext * dimensions.width, 0.5f);
    if (encode) {
        encoded = model.encode(std::vector<float>(dimensions.mels * 3000, -1.0f));
        REQUIRE(encoded.size() == dimensions.audioContext * dimensions.width);
        REQUIRE(finite(encoded));
    }
    WhisperModel::DecoderState state = model.start(encoded);
    const std::vector<std::string> languages = tokenizer.languages();
    const int start[] = {tokenizer.startOfTranscript,
                         languages.empty() ? tokenizer.startOfTranscript : *tokenizer.language(languages.front()),
                         tokenizer.transcribe};
    std::vector<float> logits = model.decode(state, start);
    REQUIRE(logits.size() == dimensions.vocabulary);
    REQUIRE(finite(logits));
    const TokenRules rules(tokenizer);
    rules.apply(logits, {});
    const int stamps[] = {tokenizer.timestampBegin, 0};
    rules.apply(logits, stamps);
    // A step of two sequences at once, over the same window.
    WhisperModel::DecoderState other = model.restart(state);
    model.copy(state, other);
    WhisperModel::DecoderState *both[] = {&state, &other};
    const int next[] = {tokenizer.noTimestamps, tokenizer.timestampBegin};
    const std::vector<float> batched = model.decode(std::span<WhisperModel::DecoderState *const>(both), next);
    REQUIRE(batched.size() == 2 * dimensions.vocabulary);
    REQUIRE(finite(batched));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(bytes), size);
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= input.size();) {
        const std::size_t end = std::min(input.find('\0', at), input.size());
        parts.push_back(input.substr(at, end - at));
        at = end + 1;
    }

    const std::filesystem::path &model = folder();
    for (const char *name : {"model.safetensors", "pesi-int8.safetensors", "config.json", "vocab.json",
                             "added_tokens.json", "generation_config.json"})
        std::filesystem::remove(model / name);
    const Settings settings = settingsOf(parts[0]);
    if (parts.size() > 1) {
        // The file ends on a page boundary (the header padded with blanks,
        // as JSON allows), so that a read past the end of the mapping
        // faults instead of finding the rest of a page: the sanitizer does
        // not watch mapped files.
        std::string header(parts[1]);
        if (!settings.headerLengthGiven) {
            const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
            header.append((page - (8 + header.size() + settings.dataBytes) % page) % page, ' ');
        }
        const std::uint64_t length = settings.headerLengthGiven ? settings.headerLength : header.size();
        std::string file(8, '\0');
        for (std::size_t i = 0; i < 8; ++i)
            file[i] = char((length >> (8 * i)) & 0xff);
        file += header;
        for (std::size_t i = 0; i < settings.dataBytes; ++i)
            file += i % 2 ? '\x3c' : '\x00';
        write(model / (settings.converted ? "pesi-int8.safetensors" : "model.safetensors"), file);
    }
    const char *names[] = {"config.json", "vocab.json", "added_tokens.json", "generation_config.json"};
    for (std::size_t i = 0; i < 4 && i + 2 < parts.size(); ++i)
        write(model / names[i], parts[i + 2]);

    WhisperModel::Options options;
    options.precision = settings.int8 ? LinearLayer::Precision::int8 : LinearLayer::Precision::float32;
    std::unique_ptr<LoadedWhisperModel> loaded;
    try {
        loaded = std::make_unique<LoadedWhisperModel>(model, options);
    } catch (const SpeechError &) {
        return 0; // refused: the program says why and installs the model again
    }
    // Once loaded, nothing may fail: not even with a SpeechError.
    use(*loaded, settings.encode);
    return 0;
}
