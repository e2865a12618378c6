#pragma once

#include "speech/AssetInstallationRequest.h"

#include <filesystem>
#include <string>

// Installing a Whisper model from the Hugging Face hub: every file is
// downloaded into a temporary folder beside the model's, checked against
// the size the hub gives, and the folder is renamed into place once all
// are there. A failure leaves nothing behind.
class WhisperModelInstallation : public AssetInstallationRequest
{
public:
    WhisperModelInstallation(std::string model, std::filesystem::path modelsFolder);

    void downloadAndInstall() override;

private:
    std::string model;
    std::filesystem::path modelsFolder;
};
