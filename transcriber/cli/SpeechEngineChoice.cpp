/*
 * Picks a speech engine at the first call that needs one and forwards the operations to it.
 * chosen() fills the mutable `engine` together with the flags that the other methods read
 * afterwards. supportedLocale() may still swap Whisper for PocketSphinx, which destroys the
 * Whisper service, so it belongs before any transcriber or analyzer is made.
 */
#include "cli/SpeechEngineChoice.h"

#include "model/HuggingFaceHub.h"
#include "model/WhisperModelFiles.h"
#include "pocketsphinx/PocketSphinxService.h"
#include "speech/SpeechError.h"
#include "whisper/WhisperService.h"

#include <cstdlib>
#include <string>

SpeechEngineChoice::SpeechEngineChoice(DownloadProgress *progress)
    : progress(progress)
{
}

SpeechEngineChoice::~SpeechEngineChoice() = default;

SpeechService &SpeechEngineChoice::chosen() const
{
    // The choice is made once; later calls get the same engine without asking the hub again.
    if (engine)
        return *engine;
    const char *setting = std::getenv("TRASCRIVI_MOTORE");
    const std::string name = setting ? setting : "";
    // An unset variable, an empty one and an unknown word all take this branch; only the exact
    // word "pocketsphinx" skips it.
    if (name != "pocketsphinx") {
        const std::string model = WhisperService::modelFromEnvironment();
        auto service = std::make_unique<WhisperService>(model, WhisperService::modelsFolderFromEnvironment(), progress);
        whisperRequired = name == "whisper";
        // A setting that names no model is told when the model is needed,
        // not passed over for PocketSphinx, and never reaches the hub.
        invalidModel = !WhisperModelFiles::isRepositoryName(model);
        // Set only for a model already on disk, so a model still to be downloaded leaves `whisper`
        // null and supportedLocale() does not try to load it. The pointer stays good after the
        // move below, which passes on ownership without moving the service itself.
        if (!invalidModel && service->isInstalled())
            whisper = service.get();
        // The hub is asked last, and only when the name is valid, Whisper is not demanded and no
        // model is installed: the earlier conditions cut the network request short.
        if (invalidModel || whisperRequired || whisper || HuggingFaceHub().offers(model, "config.json"))
            engine = std::move(service);
    }
    if (!engine)
        engine = std::make_unique<PocketSphinxService>(PocketSphinxService::modelsFolderFromEnvironment());
    return *engine;
}

bool SpeechEngineChoice::loads(WhisperService &service) const
{
    try {
        service.loaded();
        return true;
    } catch (const SpeechError &) {
    }
    // Reached only after a first SpeechError. A failed reinstallation counts like a failed load,
    // while exceptions of other types pass through to the caller.
    try {
        service.reinstall();
        service.loaded();
        return true;
    } catch (const SpeechError &) {
        return false;
    }
}

std::optional<std::string> SpeechEngineChoice::supportedLocale(const std::string &wanted) const
{
    std::optional<std::string> locale = chosen().supportedLocale(wanted);
    // The model is loaded only for a language it may transcribe, and then
    // once for the whole run.
    if (locale && whisper && !loads(*whisper) && !whisperRequired) {
        // Cleared before the assignment below destroys the service it points to; a null pointer
        // also keeps later calls from trying to load again.
        whisper = nullptr;
        engine = std::make_unique<PocketSphinxService>(PocketSphinxService::modelsFolderFromEnvironment());
        return engine->supportedLocale(wanted);
    }
    // Also reached when the load failed but Whisper is required: the engine then stays as it is.
    if (locale && whisper)
        locale = whisper->supportedLocale(wanted); // the model may have been installed afresh
    return locale;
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
    // chosen() has to come first, since it is what sets `invalidModel`.
    SpeechService &service = chosen();
    if (invalidModel)
        WhisperModelFiles::requireRepositoryName(WhisperService::modelFromEnvironment(), "TRASCRIVI_MODELLO");
    return service.assetInstallationRequest(modules);
}

std::unique_ptr<SpeechAnalyzer> SpeechEngineChoice::makeAnalyzer(const std::vector<SpeechTranscriber *> &modules)
{
    return chosen().makeAnalyzer(modules);
}

std::unique_ptr<AudioFile> SpeechEngineChoice::openAudioFile(const std::filesystem::path &path)
{
    return chosen().openAudioFile(path);
}
