#pragma once

// Damage done on purpose to a copy of a good Whisper model's folder
// (whisper-tiny), as someone who means harm would: token numbers and
// sizes that the files' own arithmetic cannot hold. Each is made in place
// by rewriting a JSON file or the weights' header; the weights' data stay
// as they are.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

namespace HostileModel {

inline nlohmann::json read(const std::filesystem::path &path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

inline void write(const std::filesystem::path &path, const nlohmann::json &json)
{
    std::filesystem::remove(path); // a link to the good model's file stays untouched
    std::ofstream(path) << json.dump(2);
}

// The weights file's header changed by `change`, its data kept; the
// header padded so that the data start at a multiple of `alignment` bytes,
// 8 as writers do, 64 as the 8-bit form has them.
inline void rewriteHeader(const std::filesystem::path &folder, const std::function<void(nlohmann::json &)> &change,
                          const std::string &fileName = "model.safetensors", std::size_t alignment = 8)
{
    const std::filesystem::path path = folder / fileName;
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | std::uint8_t(bytes.at(std::size_t(i)));
    nlohmann::json header = nlohmann::json::parse(bytes.substr(8, length));
    change(header);
    std::string text = header.dump();
    text.append((alignment - (8 + text.size()) % alignment) % alignment, ' ');
    std::string file(8, '\0');
    for (std::size_t i = 0; i < 8; ++i)
        file[i] = char((std::uint64_t(text.size()) >> (8 * i)) & 0xff);
    file += text;
    file.append(bytes, 8 + length);
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << file;
}

inline void changeJson(const std::filesystem::path &path, const std::function<void(nlohmann::json &)> &change)
{
    nlohmann::json json = read(path);
    change(json);
    write(path, json);
}

// The key of the vocabulary's token `id`.
inline std::string entryOf(const nlohmann::json &vocabulary, int id)
{
    for (const auto &[entry, value] : vocabulary.items())
        if (value == id)
            return entry;
    throw std::runtime_error("no token " + std::to_string(id) + " in the vocabulary");
}

constexpr std::uint64_t huge = std::uint64_t(1) << 62;

// Damages the model in `folder` as `how` names it: one of the names below.
inline void apply(const std::filesystem::path &folder, const std::string &how)
{
    const auto vocabulary = [&](const std::function<void(nlohmann::json &)> &change) {
        changeJson(folder / "vocab.json", change);
    };
    const auto generation = [&](const std::function<void(nlohmann::json &)> &change) {
        changeJson(folder / "generation_config.json", change);
    };
    const auto config = [&](const std::function<void(nlohmann::json &)> &change) {
        changeJson(folder / "config.json", change);
    };
    if (how == "end of text numbered -1") {
        vocabulary([](nlohmann::json &v) { v["<|endoftext|>"] = -1; });
    } else if (how == "a text token numbered 2^31 - 1") {
        vocabulary([](nlohmann::json &v) { v[entryOf(v, 1000)] = 2147483647; });
    } else if (how == "a text token numbered with a fraction") {
        vocabulary([](nlohmann::json &v) { v[entryOf(v, 1000)] = 1000.5; });
    } else if (how == "a suppressed token past the vocabulary") {
        generation([](nlohmann::json &g) { g["suppress_tokens"].push_back(2147483647); });
    } else if (how == "a language among the text tokens") {
        generation([](nlohmann::json &g) { g["lang_to_id"]["<|it|>"] = 1000; });
    } else if (how == "an alignment head numbered with a fraction") {
        generation([](nlohmann::json &g) { g["alignment_heads"] = nlohmann::json::array({nlohmann::json::array({2.5, 2})}); });
    } else if (how == "d_model 2^62 over zero-byte tensors") {
        // One head each, so that the width still splits into heads; the
        // first convolution's shapes then count 2^62 x 240 and 2^62 x 4
        // bytes, both 0 in 64 bits.
        config([](nlohmann::json &c) {
            c["d_model"] = huge;
            c["encoder_attention_heads"] = 1;
            c["decoder_attention_heads"] = 1;
        });
        rewriteHeader(folder, [](nlohmann::json &h) {
            for (const char *name : {"model.encoder.conv1.weight", "model.encoder.conv1.bias"}) {
                nlohmann::json &tensor = h[name];
                tensor["shape"][0] = huge;
                tensor["data_offsets"][1] = tensor["data_offsets"][0];
            }
        });
    } else if (how == "max_target_positions 2^62 over an empty embed_positions") {
        // 2^62 x 384 floats: 0 elements in 64 bits, placed at the end of
        // the data, where a read of any row leaves the file.
        config([](nlohmann::json &c) { c["max_target_positions"] = huge; });
        rewriteHeader(folder, [](nlohmann::json &h) {
            std::uint64_t end = 0;
            for (const auto &[name, tensor] : h.items())
                if (name != "__metadata__")
                    end = std::max(end, tensor["data_offsets"][1].get<std::uint64_t>());
            nlohmann::json &tensor = h["model.decoder.embed_positions.weight"];
            tensor["shape"][0] = huge;
            tensor["data_offsets"] = {end, end};
        });
    } else if (how == "max_target_positions too few for a window's text") {
        config([](nlohmann::json &c) { c["max_target_positions"] = 100; });
        rewriteHeader(folder, [](nlohmann::json &h) {
            nlohmann::json &tensor = h["model.decoder.embed_positions.weight"];
            tensor["shape"][0] = 100;
            tensor["data_offsets"][1] = tensor["data_offsets"][0].get<std::uint64_t>() + 100 * 384 * 4;
        });
    } else if (how == "max_source_positions that doubles to 3000 in 64 bits") {
        config([](nlohmann::json &c) { c["max_source_positions"] = (std::uint64_t(1) << 63) + 1500; });
    } else {
        throw std::invalid_argument("no such damage: " + how);
    }
}

} // namespace HostileModel
