#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// The files of a model repository on the Hugging Face hub, over HTTPS with
// libcurl. The hub's own client settings are honoured: HF_ENDPOINT (another
// hub or a mirror), HF_TOKEN (or HF_HUB_TOKEN) for gated models,
// HF_HUB_OFFLINE=1 (never connect) and HF_HUB_ETAG_TIMEOUT /
// HF_HUB_DOWNLOAD_TIMEOUT (seconds). Nothing is ever printed.
class HuggingFaceHub
{
public:
    // What the hub says of a file before it is downloaded.
    struct File
    {
        std::uint64_t size = 0;
        // The hub's digest of the content (see ContentDigest), as its
        // ETag gives it; empty when it gives none. A file without one is
        // never downloaded.
        std::string etag;
        // The commit of the repository the hub answered from
        // (X-Repo-Commit); empty when it does not say.
        std::string revision;
    };

    HuggingFaceHub();

    // What the hub says of `file` of `repository`. Throws SpeechError that
    // says what happened when it does not offer the file: offline, not
    // reachable, no such model (or a private one), access refused, or a
    // failure of the hub itself.
    File describe(const std::string &repository, const std::string &file) const;

    // Whether the hub offers `file`; never throws.
    bool offers(const std::string &repository, const std::string &file) const;

    // Throws SpeechError, naming the hub, when what it says of `file` has
    // no digest to check the download against (see ContentDigest).
    void requireCheckable(const std::string &file, const File &described) const;

    // Downloads `file` to `target` (which is replaced), telling `arrived`
    // the bytes so far as they come; throws SpeechError when `expected`
    // has no digest, when the transfer fails, or when its size or its
    // digest is not what `expected` says. The transfer stops at the first
    // byte beyond the expected size.
    void download(const std::string &repository, const std::string &file, const std::filesystem::path &target,
                  const File &expected, const std::function<void(std::uint64_t)> &arrived) const;

    const std::string &address() const { return endpoint; }

private:
    std::string url(const std::string &repository, const std::string &file) const;

    std::string endpoint;
    std::string token;
    bool offline = false;
    long probeTimeout = 10;
    long stallTimeout = 60;
};
