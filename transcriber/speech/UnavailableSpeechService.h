/*
 * Declares a speech service that can be asked whether it works but cannot do any work. Callers
 * should test isAvailable() first: the locale query gives nothing, which alone looks like an
 * unsupported language, and the creating calls throw SpeechError instead of returning null. It
 * holds no state of its own.
 */
#pragma once

#include "speech/SpeechService.h"

// What a build without a recogniser has: nothing, reported as unavailable
// before any other operation is asked for.
class UnavailableSpeechService : public SpeechService
{
public:
    bool isAvailable() const override { return false; }
    std::optional<std::string> supportedLocale(const std::string &wanted) const override;
    std::unique_ptr<SpeechTranscriber> makeTranscriber(const std::string &locale,
                                                       const std::set<TranscriptionOption> &transcriptionOptions,
                                                       const std::set<ReportingOption> &reportingOptions,
                                                       const std::set<AttributeOption> &attributeOptions) override;
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const std::vector<SpeechTranscriber *> &modules) override;
    std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const std::vector<SpeechTranscriber *> &modules) override;
    std::unique_ptr<AudioFile> openAudioFile(const std::filesystem::path &path) override;
};
