#pragma once

#include "speech/SpeechService.h"

#include <optional>
#include <string>
#include <vector>

// A speech service that plays back a script: the results its analyser
// delivers (from the analysis thread, while the collector drains them) and
// where it fails. It supports en-US only.
class FakeSpeechService : public SpeechService
{
public:
    struct Script
    {
        std::vector<TranscriptionResult> results;
        std::optional<std::string> sequenceFailure; // the results sequence ends with it
        std::optional<std::string> analysisFailure; // analyzeSequence throws it
        std::optional<std::string> installationFailure; // assets missing, installing throws it
        std::optional<double> lastAudio = 1.0;
    };

    explicit FakeSpeechService(Script script);

    bool isAvailable() const override { return true; }
    std::optional<std::string> supportedLocale(const std::string &wanted) const override;
    std::unique_ptr<SpeechTranscriber> makeTranscriber(const std::string &locale,
                                                       const std::set<TranscriptionOption> &transcriptionOptions,
                                                       const std::set<ReportingOption> &reportingOptions,
                                                       const std::set<AttributeOption> &attributeOptions) override;
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const std::vector<SpeechTranscriber *> &modules) override;
    std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const std::vector<SpeechTranscriber *> &modules) override;
    std::unique_ptr<AudioFile> openAudioFile(const std::filesystem::path &path) override;

    // The operations asked for, in order.
    std::vector<std::string> calls;
    std::set<AttributeOption> attributeOptions;

private:
    Script script;
};
