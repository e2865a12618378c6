#pragma once

#include "speech/AssetInstallationRequest.h"

#include <filesystem>
#include <string>

class DownloadProgress;

// Installing a Whisper model from the Hugging Face hub: every file is
// downloaded into a temporary folder beside the model's and checked
// against the size and the digest the hub gives, and the folder is renamed
// into place once all are there. A failure leaves nothing behind, and
// nothing that stands in the way of the next attempt.
class WhisperModelInstallation : public AssetInstallationRequest
{
public:
    // `progress`, when given, hears how the download goes.
    WhisperModelInstallation(std::string model, std::filesystem::path modelsFolder,
                             DownloadProgress *progress = nullptr);

    // Installs the model unless it is installed already.
    void downloadAndInstall() override;

    // Installs the model afresh over the one that is there (which does not
    // load): the old folder gives way only once the new one is complete,
    // so a failed attempt leaves things as they were.
    void replaceInstalled();

    std::filesystem::path target() const;

private:
    // A complete download in a temporary folder of its own.
    std::filesystem::path download() const;
    // Renames the download into place, over what is there when
    // `replacing` or when that is not a complete model.
    void place(const std::filesystem::path &partial, bool replacing);

    std::string model;
    std::filesystem::path modelsFolder;
    DownloadProgress *progress;
};
