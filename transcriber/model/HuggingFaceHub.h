#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The files of a model repository on the Hugging Face hub, over HTTPS with
// libcurl. The hub's own client settings are honoured: HF_ENDPOINT (another
// hub or a mirror), HF_TOKEN (or HF_HUB_TOKEN) for gated models,
// HF_HUB_OFFLINE=1 (never connect) and HF_HUB_ETAG_TIMEOUT /
// HF_HUB_DOWNLOAD_TIMEOUT (seconds). Nothing is ever printed.
class HuggingFaceHub
{
public:
    HuggingFaceHub();

    // The size in bytes the hub gives for `file` of `repository`, or nothing
    // when the hub cannot be reached or does not have it.
    std::optional<std::uint64_t> fileSize(const std::string &repository, const std::string &file) const;

    // Downloads `file` to `target` (which is replaced); throws SpeechError
    // when the transfer fails or its size differs from `expectedSize`.
    void download(const std::string &repository, const std::string &file, const std::filesystem::path &target,
                  std::uint64_t expectedSize) const;

private:
    std::string url(const std::string &repository, const std::string &file) const;

    std::string endpoint;
    std::string token;
    bool offline = false;
    long probeTimeout = 10;
    long stallTimeout = 60;
};
