#pragma once

#include "speech/AssetInstallationRequest.h"
#include "speech/AudioFile.h"
#include "speech/SpeechAnalyzer.h"
#include "speech/SpeechTranscriber.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The speech facilities the transcriber is built on: which locales can be
// transcribed, the module for one, its assets, the analyser and the audio
// file. One implementation per recogniser; tests bring their own.
class SpeechService
{
public:
    virtual ~SpeechService() = default;

    // False when this build has no recogniser at all.
    virtual bool isAvailable() const = 0;

    // The supported locale equivalent to `wanted`, or nothing.
    virtual std::optional<std::string> supportedLocale(const std::string &wanted) const = 0;

    virtual std::unique_ptr<SpeechTranscriber> makeTranscriber(const std::string &locale,
                                                               const std::set<TranscriptionOption> &transcriptionOptions,
                                                               const std::set<ReportingOption> &reportingOptions,
                                                               const std::set<AttributeOption> &attributeOptions) = 0;

    // A request when the modules' assets still need installing, nothing when
    // they are in place. Throws SpeechError.
    virtual std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const std::vector<SpeechTranscriber *> &modules) = 0;

    // Throws SpeechError when the modules' models cannot be loaded.
    virtual std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const std::vector<SpeechTranscriber *> &modules) = 0;

    // Throws SpeechError when the file is missing, unreadable or not audio.
    virtual std::unique_ptr<AudioFile> openAudioFile(const std::filesystem::path &path) = 0;
};
