#pragma once

#include "speech/SpeechService.h"

#include <memory>

class DownloadProgress;
class WhisperService;

// The recogniser the program runs, chosen from TRASCRIVI_MOTORE when the
// first question about languages comes (so that a mere usage error never
// waits for the network): "whisper" always Whisper (its model installed on
// first use), "pocketsphinx" always PocketSphinx, anything else (or
// nothing) Whisper when its model is installed or the hub can be reached,
// PocketSphinx otherwise. Every operation goes to the chosen one.
//
// An installed Whisper model that does not load is installed once more;
// when it still does not, PocketSphinx takes over as it would offline
// (with TRASCRIVI_MOTORE=whisper the run fails on it instead). A
// TRASCRIVI_MODELLO that is no model's name fails the run where the model
// would be installed.
class SpeechEngineChoice : public SpeechService
{
public:
    // `progress`, when given, hears how a download of the model goes.
    explicit SpeechEngineChoice(DownloadProgress *progress = nullptr);
    ~SpeechEngineChoice() override;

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
    // Whether the installed Whisper model loads, once installed afresh if
    // it did not.
    bool loads(WhisperService &whisper) const;

    DownloadProgress *progress;
    mutable std::unique_ptr<SpeechService> engine;
    mutable WhisperService *whisper = nullptr; // the engine, when it is Whisper with its model installed
    mutable bool whisperRequired = false;
    mutable bool invalidModel = false; // TRASCRIVI_MODELLO names no model of the hub
};
