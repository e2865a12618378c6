#pragma once

#include "speech/SpeechService.h"

#include <filesystem>

// The speech facilities on PocketSphinx. The models folder holds one folder
// per language, named by its locale in lower case ("en-us"); the languages
// that can be transcribed are en-US, which Debian packages, and any other
// that has a folder there.
class PocketSphinxService : public SpeechService
{
public:
    explicit PocketSphinxService(std::filesystem::path modelsFolder);

    // TRASCRIVI_MODELLI when set, otherwise where Debian installs the models.
    static std::filesystem::path modelsFolderFromEnvironment();

    bool isAvailable() const override { return true; }
    std::optional<std::string> supportedLocale(const std::string &wanted) const override;
    std::unique_ptr<SpeechTranscriber> makeTranscriber(const std::string &locale,
                                                       const std::set<TranscriptionOption> &transcriptionOptions,
                                                       const std::set<ReportingOption> &reportingOptions,
                                                       const std::set<AttributeOption> &attributeOptions) override;
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const std::vector<SpeechTranscriber *> &modules) override;
    std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const std::vector<SpeechTranscriber *> &modules) override;
    std::unique_ptr<AudioFile> openAudioFile(const std::filesystem::path &path) override;

private:
    // Locale keys, the packaged ones first.
    std::vector<std::string> supportedKeys() const;

    std::filesystem::path models;
};
