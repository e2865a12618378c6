#include "whisper/WhisperTokenizer.h"

#include "speech/SpeechError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace {

nlohmann::json readJson(const std::filesystem::path &path)
{
    std::ifstream in(path);
    if (!in)
        throw SpeechError("manca il file del modello " + path.string());
    try {
        return nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception &) {
        throw SpeechError("il file del modello " + path.string() + " non è leggibile");
    }
}

// GPT-2's byte-level vocabulary writes every byte as a printable
// character: the printable Latin-1 ones as themselves, the rest as the
// code points from 256 on, in order.
std::vector<int> byteOfCodePoint()
{
    std::vector<int> table(512, -1);
    int next = 256;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xa1 && byte <= 0xac) || byte >= 0xae;
        table[printable ? byte : next++] = byte;
    }
    return table;
}

// The bytes a vocabulary entry stands for, or nothing when it holds a
// character outside the byte alphabet.
std::optional<std::string> decodeEntry(const std::string &entry, const std::vector<int> &table)
{
    std::string bytes;
    for (std::size_t i = 0; i < entry.size();) {
        const auto lead = static_cast<unsigned char>(entry[i]);
        unsigned codePoint;
        std::size_t length;
        if (lead < 0x80) {
            codePoint = lead;
            length = 1;
        } else if ((lead & 0xe0) == 0xc0 && i + 1 < entry.size()) {
            codePoint = ((lead & 0x1fu) << 6) | (static_cast<unsigned char>(entry[i + 1]) & 0x3fu);
            length = 2;
        } else {
            return std::nullopt;
        }
        if (codePoint >= table.size() || table[codePoint] < 0)
            return std::nullopt;
        bytes += char(table[codePoint]);
        i += length;
    }
    return bytes;
}

int special(const nlohmann::json &added, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (added.contains(name))
            return added[name].get<int>();
    throw SpeechError(std::string("il vocabolario del modello non ha il simbolo ") + *names.begin());
}

std::vector<int> tokenList(const nlohmann::json &config, const char *key)
{
    if (!config.contains(key) || !config[key].is_array())
        return {};
    return config[key].get<std::vector<int>>();
}

} // namespace

WhisperTokenizer::WhisperTokenizer(const std::filesystem::path &folder)
{
    const nlohmann::json vocabulary = readJson(folder / "vocab.json");
    const nlohmann::json added = readJson(folder / "added_tokens.json");
    const nlohmann::json generation = readJson(folder / "generation_config.json");
    try {
        const std::vector<int> table = byteOfCodePoint();
        for (const auto &[entry, id] : vocabulary.items()) {
            const int token = id.get<int>();
            if (token < 0)
                continue;
            if (std::size_t(token) >= texts.size())
                texts.resize(std::size_t(token) + 1);
            if (std::optional<std::string> bytes = decodeEntry(entry, table))
                texts[std::size_t(token)] = std::move(*bytes);
        }
        // The end of text is in the vocabulary proper, the rest added.
        endOfText = vocabulary.contains("<|endoftext|>") ? vocabulary["<|endoftext|>"].get<int>()
                                                         : special(added, {"<|endoftext|>"});
        startOfTranscript = special(added, {"<|startoftranscript|>"});
        startOfPrevious = special(added, {"<|startofprev|>"});
        transcribe = special(added, {"<|transcribe|>"});
        noTimestamps = special(added, {"<|notimestamps|>"});
        noSpeech = special(added, {"<|nospeech|>", "<|nocaptions|>"});
        timestampBegin = special(added, {"<|0.00|>"});
        texts.resize(std::size_t(endOfText));

        if (generation.contains("lang_to_id") && generation["lang_to_id"].is_object()) {
            for (const auto &[name, id] : generation["lang_to_id"].items())
                if (name.size() > 4 && name.starts_with("<|") && name.ends_with("|>"))
                    languageTokens.emplace_back(name.substr(2, name.size() - 4), id.get<int>());
        } else if (added.contains("<|en|>")) { // an English-only model
            languageTokens.emplace_back("en", added["<|en|>"].get<int>());
        }
        std::sort(languageTokens.begin(), languageTokens.end(),
                  [](const auto &a, const auto &b) { return a.second < b.second; });
        suppressed = tokenList(generation, "suppress_tokens");
        suppressedAtBegin = tokenList(generation, "begin_suppress_tokens");
        if (generation.contains("alignment_heads"))
            for (const auto &pair : generation["alignment_heads"])
                alignmentHeads.emplace_back(pair.at(0).get<std::size_t>(), pair.at(1).get<std::size_t>());
    } catch (const nlohmann::json::exception &error) {
        throw SpeechError(std::string("il vocabolario del modello non è leggibile: ") + error.what());
    }
    if (alignmentHeads.empty())
        throw SpeechError("la configurazione del modello non indica le teste di allineamento");
}

const std::string &WhisperTokenizer::text(int token) const
{
    static const std::string none;
    return isText(token) && std::size_t(token) < texts.size() ? texts[std::size_t(token)] : none;
}

std::optional<int> WhisperTokenizer::language(const std::string &code) const
{
    for (const auto &[name, token] : languageTokens)
        if (name == code)
            return token;
    return std::nullopt;
}

std::vector<std::string> WhisperTokenizer::languages() const
{
    std::vector<std::string> codes;
    for (const auto &[name, token] : languageTokens)
        codes.push_back(name);
    return codes;
}
