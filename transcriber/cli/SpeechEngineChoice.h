#pragma once

#include "speech/SpeechService.h"

#include <memory>

// The recogniser the program runs, chosen from TRASCRIVI_MOTORE when the
// first question about languages comes (so that a mere usage error never
// waits for the network): "whisper" always Whisper (its model installed on
// first use), "pocketsphinx" always PocketSphinx, anything else (or
// nothing) Whisper when its model is installed or the hub can be reached,
// PocketSphinx otherwise. Every operation goes to the chosen one.
class SpeechEngineChoice : public SpeechService
{
public:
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
    SpeechService &chosen() const;

    mutable std::unique_ptr<SpeechService> engine;
};
