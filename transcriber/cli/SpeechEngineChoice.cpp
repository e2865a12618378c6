#include "cli/SpeechEngineChoice.h"

#include "model/HuggingFaceHub.h"
#include "pocketsphinx/PocketSphinxService.h"
#include "whisper/WhisperService.h"

#include <cstdlib>
#include <string>

SpeechService &SpeechEngineChoice::chosen() const
{
    if (engine)
        return *engine;
    const char *setting = std::getenv("TRASCRIVI_MOTORE");
    const std::string name = setting ? setting : "";
    if (name != "pocketsphinx") {
        const std::string model = WhisperService::modelFromEnvironment();
        auto whisper = std::make_unique<WhisperService>(model, WhisperService::modelsFolderFromEnvironment());
        if (name == "whisper" || whisper->isInstalled() || HuggingFaceHub().fileSize(model, "config.json"))
            engine = std::move(whisper);
    }
    if (!engine)
        engine = std::make_unique<PocketSphinxService>(PocketSphinxService::modelsFolderFromEnvironment());
    return *engine;
}

std::optional<std::string> SpeechEngineChoice::supportedLocale(const std::string &wanted) const
{
    return chosen().supportedLocale(wanted);
}

std::unique_ptr<SpeechTranscriber> SpeechEngineChoice::makeTranscriber(const std::string &locale,
                                                                       const std::set<TranscriptionOption> &transcriptionOptions,
                                                                       const std::set<ReportingOption> &reportingOptions,
                                                                       const std::set<AttributeOption> &attributeOptions)
{
    return chosen().makeTranscriber(locale, transcriptionOptions, reportingOptions, attributeOptions);
}

std::unique_ptr<AssetInstallationRequest> SpeechEngineChoice::assetInstallationRequest(const std::vector<SpeechTranscriber *> &modules)
{
    return chosen().assetInstallationRequest(modules);
}

std::unique_ptr<SpeechAnalyzer> SpeechEngineChoice::makeAnalyzer(const std::vector<SpeechTranscriber *> &modules)
{
    return chosen().makeAnalyzer(modules);
}

std::unique_ptr<AudioFile> SpeechEngineChoice::openAudioFile(const std::filesystem::path &path)
{
    return chosen().openAudioFile(path);
}
