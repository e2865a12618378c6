#pragma once

#include "speech/AssetInstallationRequest.h"

#include <filesystem>
#include <functional>
#include <string>

class DownloadProgress;

// Installing a Whisper model from the Hugging Face hub: every file is
// downloaded into a temporary folder beside the model's and checked
// against the size and the digest the hub gives; the hub's weights are
// converted there into the 8-bit form the engine loads, recorded
// (WhisperModelRecord) and, unless kept for the float32 path, removed;
// and the folder is renamed into place once all is there. A failure
// leaves nothing behind, and nothing that stands in the way of the next
// attempt.
class WhisperModelInstallation : public AssetInstallationRequest
{
public:
    // Makes the 8-bit form of the model in a folder (from its hub weights)
    // into a file; throws SpeechError when the weights do not load.
    using Conversion = std::function<void(const std::filesystem::path &folder, const std::filesystem::path &target)>;

    // `progress`, when given, hears how the download goes. Without a
    // `conversion` the hub's files are installed as they are; with one,
    // `keepOriginal` keeps the hub's weights beside the 8-bit form.
    WhisperModelInstallation(std::string model, std::filesystem::path modelsFolder,
                             DownloadProgress *progress = nullptr, Conversion conversion = {},
                             bool keepOriginal = false);

    // Installs the model unless it is installed already.
    void downloadAndInstall() override;

    // Installs the model afresh over the one that is there (which does not
    // load): the old folder gives way only once the new one is complete,
    // so a failed attempt leaves things as they were.
    void replaceInstalled();

    // Before a load of the installed model: a folder of the older form is
    // converted in place, from the hub weights it holds, with no download
    // (all or nothing: until its record is in place the folder is as it
    // was, and an attempt cut short is taken up again by the next); what
    // an attempt cut short after that left (the hub weights that are not
    // to be kept) goes; and the 8-bit form is checked against its record,
    // size and SHA-256. Throws SpeechError saying what is wrong when the
    // folder cannot be used as it is, so that it is installed again:
    // damaged, incomplete, or without the hub weights that are to be kept.
    void prepareForLoad() const;

    std::filesystem::path target() const;

private:
    // A complete download in a temporary folder of its own.
    std::filesystem::path download() const;
    // Renames the download into place, over what is there when
    // `replacing` or when that is not a complete model.
    void place(const std::filesystem::path &partial, bool replacing);
    // The older form in the target made the current one.
    void convertInPlace() const;

    std::string model;
    std::filesystem::path modelsFolder;
    DownloadProgress *progress;
    Conversion conversion;
    bool keepOriginal;
};
