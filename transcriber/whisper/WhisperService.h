#pragma once

#include "model/WhisperModelInstallation.h"
#include "speech/SpeechService.h"

#include <filesystem>
#include <memory>
#include <string>

class DownloadProgress;
class LoadedWhisperModel;

// The speech facilities on a Whisper model from the Hugging Face hub.
// Every language the model knows can be transcribed, in any region
// ("it-IT" is Italian). The model is installed into the models folder on
// first use.
class WhisperService : public SpeechService
{
public:
    static constexpr const char *defaultModel = "openai/whisper-small";

    // `progress`, when given, hears how a download of the model goes.
    WhisperService(std::string model, std::filesystem::path modelsFolder, DownloadProgress *progress = nullptr);

    // TRASCRIVI_MODELLO when set, otherwise the default model.
    static std::string modelFromEnvironment();
    // TRASCRIVI_MODELLI when set, otherwise "trascrivi/modelli" in the
    // user's data folder (XDG_DATA_HOME, or ~/.local/share).
    static std::filesystem::path modelsFolderFromEnvironment();

    // The model's files are all in place.
    bool isInstalled() const;
    // The installation of the model as the engine wants it: the 8-bit
    // form made from the download, and the hub's weights kept beside it
    // only where the environment asks for the float32 path.
    WhisperModelInstallation installation() const;
    // The installed model, loaded on first use and kept for the run (a
    // folder of the older form converted first, the 8-bit form checked
    // against its record); throws SpeechError when it does not load, saying
    // too why a reinstall() before failed.
    std::shared_ptr<const LoadedWhisperModel> loaded();
    // Downloads the model afresh in place of the installed one; throws
    // SpeechError when that fails, and the old one stays.
    void reinstall();

    bool isAvailable() const override { return true; }
    std::optional<std::string> supportedLocale(const std::string &wanted) const override;
    std::unique_ptr<SpeechTranscriber> makeTranscriber(const std::string &locale,
                                                       const std::set<TranscriptionOption> &transcriptionOptions,
                                                       const std::set<ReportingOption> &reportingOptions,
                                                       const std::set<AttributeOption> &attributeOptions) override;
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const std::vector<SpeechTranscriber *> &modules) override;
    std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const std::vector<SpeechTranscriber *> &modules) override;
    std::unique_ptr<AudioFile> openAudioFile(const std::filesystem::path &path) override;

    // The model's language code a locale stands for, or empty.
    std::string languageOf(const std::string &locale) const;

private:
    std::vector<std::string> languages() const;

    std::string model;
    std::filesystem::path models;
    DownloadProgress *progress;
    std::shared_ptr<const LoadedWhisperModel> loadedModel;
    std::string reinstallFailure;
};
