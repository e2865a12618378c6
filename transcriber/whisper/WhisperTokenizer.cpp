/*
 * Turns a model folder's three JSON files into the token numbers, token texts, language codes and
 * alignment heads that decoding needs. The constructor does all the reading and checking, and the
 * lookups after it only read the finished tables. Token numbers are used as indices and compared
 * by range, so each is bounded by the vocabulary's size, compared with the other files where they
 * name it too, and placed between the text and the timestamps if it is special. A folder that
 * fails a check gives a SpeechError and no tokenizer.
 */
#include "whisper/WhisperTokenizer.h"

#include "speech/SpeechError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>

namespace {

// Tells a file that cannot be opened from one that does not parse, so the message says which it
// was. The callers look entries up by name, so a file whose top level is an array or a plain value
// is refused here too.
nlohmann::json readJson(const std::filesystem::path &path)
{
    std::ifstream in(path);
    if (!in)
        throw SpeechError("manca il file del modello " + path.string());
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception &) {
        throw SpeechError("il file del modello " + path.string() + " non è leggibile");
    }
    if (!json.is_object())
        throw SpeechError("il file del modello " + path.string() + " non è un oggetto JSON");
    return json;
}

// Returns the error instead of throwing it, so that the throw stays visible where the check fails.
SpeechError damaged(const std::string &why)
{
    return SpeechError("il vocabolario del modello è danneggiato: " + why);
}

// GPT-2's byte-level vocabulary writes every byte as a printable
// character: the printable Latin-1 ones as themselves, the rest as the
// code points from 256 on, in order.
std::vector<int> byteOfCodePoint()
{
    // Indexed by code point, with -1 for those outside the alphabet. 188 bytes stand for
    // themselves and the other 68 take 256 to 323, so 512 entries are ample. The space, byte 32,
    // comes after 32 other unprintable bytes and so lands on 288, the "Ġ" seen at the start of
    // many entries.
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
    // The alphabet ends below code point 0x800, so one- and two-byte UTF-8 sequences are enough.
    // "Ġ" is the bytes C4 A0: 4 shifted left by 6 is 256, plus 0x20 makes 288, which the table
    // turns back into a space.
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
            // A longer sequence, a stray continuation byte or a lead byte with nothing after it:
            // none can belong to the alphabet.
            return std::nullopt;
        }
        // The size test has to come first, as two bytes can encode up to 2047 and the table ends
        // at 511. A raw space is refused by the second test, because its own slot holds -1.
        if (codePoint >= table.size() || table[codePoint] < 0)
            return std::nullopt;
        bytes += char(table[codePoint]);
        i += length;
    }
    // These are raw bytes and need not be whole UTF-8 characters: a character can be split over
    // several tokens, and only their texts joined together are readable.
    return bytes;
}

// A token's number as the files give it: a whole number below `count`,
// the entries of vocab.json and added_tokens.json together (Whisper's
// vocabulary is those and no more). Anything else would index outside the
// tables made from them.
int tokenNumber(const nlohmann::json &value, std::size_t count, const std::string &what)
{
    if (!value.is_number_integer())
        throw damaged(what + " non ha per numero un intero");
    // Capped so that the conversion to int at the end cannot overflow.
    count = std::min<std::size_t>(count, std::numeric_limits<int>::max());
    // Numbers run from 0 to count - 1: with a count of 51865, 51864 passes and 51865 does not.
    // Reading the value as signed catches the negative ones, and the unsigned reading then
    // compares without a sign in the way.
    if (value.get<std::int64_t>() < 0 || value.get<std::uint64_t>() >= count)
        throw damaged(what + " ha il numero " + value.dump() + ", fuori dai " + std::to_string(count)
                      + " simboli del vocabolario");
    return int(value.get<std::int64_t>());
}

// Takes the first of the names that the file has, for tokens that go by more than one. A token
// missing under all of them is an error that mentions the first name, so the list must not be
// empty.
int special(const nlohmann::json &added, std::initializer_list<const char *> names, std::size_t count)
{
    for (const char *name : names)
        if (added.contains(name))
            return tokenNumber(added[name], count, std::string("il simbolo ") + name);
    throw SpeechError(std::string("il vocabolario del modello non ha il simbolo ") + *names.begin());
}

std::vector<int> tokenList(const nlohmann::json &config, const char *key, std::size_t count)
{
    // A missing list means that there is nothing to suppress, which is valid. A list that is there
    // but holds one bad number fails the whole load.
    if (!config.contains(key) || !config[key].is_array())
        return {};
    std::vector<int> tokens;
    for (const nlohmann::json &token : config[key])
        tokens.push_back(tokenNumber(token, count, std::string("un simbolo di ") + key));
    return tokens;
}

std::size_t headNumber(const nlohmann::json &pair, std::size_t index)
{
    // The whole pair is checked for shape, then the asked half for its type. The parser stores
    // whole numbers from 0 up as unsigned, so this test refuses negatives and fractions alike.
    if (!pair.is_array() || pair.size() != 2 || !pair[index].is_number_unsigned())
        throw SpeechError("la configurazione del modello indica una testa di allineamento che non è una coppia di "
                          "numeri interi non negativi");
    return pair[index].get<std::size_t>();
}

} // namespace

WhisperTokenizer::WhisperTokenizer(const std::filesystem::path &folder)
{
    const nlohmann::json vocabulary = readJson(folder / "vocab.json");
    const nlohmann::json added = readJson(folder / "added_tokens.json");
    const nlohmann::json generation = readJson(folder / "generation_config.json");
    // The bound for every token number read below, whichever of the three files it comes from.
    const std::size_t count = vocabulary.size() + added.size();
    try {
        // The end of text is in the vocabulary proper, the rest added.
        endOfText = vocabulary.contains("<|endoftext|>")
                        ? tokenNumber(vocabulary["<|endoftext|>"], count, "il simbolo <|endoftext|>")
                        : special(added, {"<|endoftext|>"}, count);
        // These must all be present: special() throws for the first one missing, and the checks
        // further down rely on having them all.
        startOfTranscript = special(added, {"<|startoftranscript|>"}, count);
        startOfPrevious = special(added, {"<|startofprev|>"}, count);
        transcribe = special(added, {"<|transcribe|>"}, count);
        noTimestamps = special(added, {"<|notimestamps|>"}, count);
        // Vocabularies differ in what they call this token, so both names are tried.
        noSpeech = special(added, {"<|nospeech|>", "<|nocaptions|>"}, count);
        timestampBegin = special(added, {"<|0.00|>"}, count);

        // Text tokens are the ones before the end of text; the entries
        // after it are special and have no text.
        const std::vector<int> table = byteOfCodePoint();
        // One slot for each number below the end of text. A number that no entry claims, or whose
        // entry does not decode, keeps an empty text.
        texts.resize(std::size_t(endOfText));
        for (const auto &[entry, id] : vocabulary.items()) {
            // Checked even for the entries skipped next, so a bad number anywhere in the
            // vocabulary is reported.
            const int token = tokenNumber(id, count, "il simbolo «" + entry + "»");
            // texts ends just before the end of text, so a larger number would write past it.
            if (token >= endOfText)
                continue;
            if (std::optional<std::string> bytes = decodeEntry(entry, table))
                texts[std::size_t(token)] = std::move(*bytes);
        }

        if (generation.contains("lang_to_id") && generation["lang_to_id"].is_object()) {
            // The same key shape as WhisperService::languages() reads, "<|it|>" for "it"; other
            // keys are passed over.
            for (const auto &[name, id] : generation["lang_to_id"].items())
                if (name.size() > 4 && name.starts_with("<|") && name.ends_with("|>"))
                    languageTokens.emplace_back(name.substr(2, name.size() - 4),
                                                tokenNumber(id, count, "la lingua " + name));
        } else if (added.contains("<|en|>")) { // an English-only model
            // Reached only without a language table. If this token is missing too, the list stays
            // empty and language() finds nothing.
            languageTokens.emplace_back("en", tokenNumber(added["<|en|>"], count, "la lingua <|en|>"));
        }
        // The generation settings name some of the same tokens by number:
        // a number that differs from the vocabulary's is a model whose
        // files come from two different models (whisper-large-v3 moved
        // every special token after the languages by one, for "<|yue|>").
        const auto agrees = [&](const std::string &name, int token, const nlohmann::json *given) {
            // A setting that is absent, or is not a single whole number, has nothing to contradict
            // and is passed over. One that is given has to be in range before it is compared.
            if (given && given->is_number_integer() && tokenNumber(*given, count, "il simbolo " + name) != token)
                throw damaged("generation_config.json dà a " + name + " il numero " + given->dump()
                              + ", il vocabolario " + std::to_string(token));
        };
        // The pointer leads into generation, which lives until the constructor ends, so it stays
        // valid for all the checks below.
        const auto setting = [&](const char *key) { return generation.contains(key) ? &generation[key] : nullptr; };
        agrees("<|endoftext|>", endOfText, setting("eos_token_id"));
        agrees("<|startoftranscript|>", startOfTranscript, setting("decoder_start_token_id"));
        agrees("<|startofprev|>", startOfPrevious, setting("prev_sot_token_id"));
        agrees("<|notimestamps|>", noTimestamps, setting("no_timestamps_token_id"));
        if (const nlohmann::json *tasks = setting("task_to_id"); tasks && tasks->is_object() && tasks->contains("transcribe"))
            agrees("<|transcribe|>", transcribe, &(*tasks)["transcribe"]);
        // The table was walked by key; from here on the languages are in token order, which
        // languages() hands on.
        std::sort(languageTokens.begin(), languageTokens.end(),
                  [](const auto &a, const auto &b) { return a.second < b.second; });
        suppressed = tokenList(generation, "suppress_tokens", count);
        suppressedAtBegin = tokenList(generation, "begin_suppress_tokens", count);
        // Kept in the file's order. A missing list is not refused here but after the try block,
        // with a message of its own.
        if (generation.contains("alignment_heads") && generation["alignment_heads"].is_array())
            for (const auto &pair : generation["alignment_heads"])
                alignmentHeads.emplace_back(headNumber(pair, 0), headNumber(pair, 1));
    } catch (const nlohmann::json::exception &) {
        throw SpeechError("il vocabolario del modello in " + folder.string() + " non è leggibile");
    }
    // Text, then the end of text, the other special tokens, the
    // timestamps: what tells one kind from another takes them in that order.
    std::vector<std::pair<std::string, int>> specials{{"<|startoftranscript|>", startOfTranscript},
                                                      {"<|startofprev|>", startOfPrevious},
                                                      {"<|transcribe|>", transcribe},
                                                      {"<|notimestamps|>", noTimestamps},
                                                      {"<|nospeech|>", noSpeech}};
    // Languages have to satisfy the same order as the fixed special tokens, so they join the list
    // under their written form.
    for (const auto &[code, token] : languageTokens)
        specials.emplace_back("<|" + code + "|>", token);
    // Both bounds are exclusive. As the list is not empty, passing also proves that the timestamps
    // begin after the end of text, with room for a special token between them.
    for (const auto &[name, token] : specials)
        if (token <= endOfText || token >= timestampBegin)
            throw damaged("il simbolo " + name + " (" + std::to_string(token) + ") non sta tra la fine del testo ("
                          + std::to_string(endOfText) + ") e i tempi (da " + std::to_string(timestampBegin) + ")");
    // The language numbers came from the generation settings when those have a table, so they are
    // compared with the vocabulary here. A language that added_tokens.json does not list is let
    // through.
    for (const auto &[code, token] : languageTokens)
        if (const std::string name = "<|" + code + "|>"; added.contains(name)
            && tokenNumber(added[name], count, "la lingua " + name) != token)
            throw damaged("generation_config.json dà a " + name + " il numero " + std::to_string(token)
                          + ", il vocabolario " + added[name].dump());
    // Word times are taken from these heads, so a model without them is refused at load rather
    // than after decoding.
    if (alignmentHeads.empty())
        throw SpeechError("la configurazione del modello non indica le teste di allineamento");
}

int WhisperTokenizer::largestToken() const
{
    // The constructor has placed the end of text and the special tokens below timestampBegin, so
    // only the suppression lists can hold something larger. The timestamps after the first are not
    // counted.
    int largest = timestampBegin;
    for (const std::vector<int> *list : {&suppressed, &suppressedAtBegin})
        for (const int token : *list)
            largest = std::max(largest, token);
    return largest;
}

const std::string &WhisperTokenizer::text(int token) const
{
    // Special tokens and timestamps give this shared empty string, so the function can return a
    // reference in every case. A reference to a real text is good for as long as the tokenizer
    // lives.
    static const std::string none;
    return isText(token) && std::size_t(token) < texts.size() ? texts[std::size_t(token)] : none;
}

std::optional<int> WhisperTokenizer::language(const std::string &code) const
{
    // The code must match exactly as the model writes it; aliases and regions are resolved
    // earlier, in WhisperService::languageOf().
    for (const auto &[name, token] : languageTokens)
        if (name == code)
            return token;
    return std::nullopt;
}

std::vector<std::string> WhisperTokenizer::languages() const
{
    // In token order, thanks to the sort in the constructor.
    std::vector<std::string> codes;
    for (const auto &[name, token] : languageTokens)
        codes.push_back(name);
    return codes;
}
