#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// What an installed model's folder says of itself ("installazione.json"):
// the hub's weights file it was made from (repository, commit, the hub's
// digest and size: enough to know what to download again), and the size
// and SHA-256 of the 8-bit form made from it, which every load checks the
// file on disk against, so that a damaged or cut-off file is found before
// it is read and the model is installed again. Its presence is what makes
// a folder of the current form: it is written last, once the 8-bit form
// is in place.
class WhisperModelRecord
{
public:
    static constexpr const char *fileName = "installazione.json";

    struct Download
    {
        std::string file;     // as the hub names it: "model.safetensors"
        std::string revision; // the commit, empty when the hub gave none
        std::string etag;     // the hub's digest of it (see ContentDigest)
        std::uint64_t size = 0;
    };
    struct Converted
    {
        std::string file; // in the model's folder
        std::uint64_t size = 0;
        std::string sha256;
    };

    std::string model;
    Download download;
    Converted converted;
    // The hub's weights stay beside the 8-bit form (for the float32 path).
    bool keepsOriginal = false;

    // The record of `folder`; nothing when it has none. Throws SpeechError
    // when one is there that cannot be read.
    static std::optional<WhisperModelRecord> read(const std::filesystem::path &folder);

    // Writes it into `folder`, whole under another name first, synced and
    // renamed into place. Throws SpeechError when it cannot.
    void write(const std::filesystem::path &folder) const;

    // The size and digest of `file` in `folder`, measured now. Throws
    // SpeechError when it cannot be read.
    static Converted measure(const std::filesystem::path &folder, const std::string &file);

    // Throws SpeechError, naming the damage, when the 8-bit form in
    // `folder` is not the one recorded: missing, of another size, or (with
    // `digest`) of other content.
    void check(const std::filesystem::path &folder, bool digest) const;
};
