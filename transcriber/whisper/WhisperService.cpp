/*
 * Answers which languages a configured Whisper model can transcribe, and hands out the
 * installation, transcriber, analyzer and audio file objects that work on it. The model name and
 * the models folder together pick one folder on disk, and questions about installation or
 * languages read that folder afresh at each call. The loaded model is the one costly thing kept:
 * it is made when the first analyzer needs it, shared with later ones, and dropped by a reinstall.
 * A reinstall that failed leaves its message behind, so that a later load error can tell both
 * stories.
 */
#include "whisper/WhisperService.h"

#include "speech/LocaleIdentifier.h"
#include "audio/SndfileAudioFile.h"
#include "speech/SpeechError.h"
#include "whisper/LoadedWhisperModel.h"
#include "whisper/WhisperAnalyzer.h"
#include "model/WhisperModelFiles.h"
#include "model/WhisperModelInstallation.h"
#include "places/TranscriberModelsFolder.h"
#include "whisper/WhisperTranscriber.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <cstdlib>
#include <fstream>

namespace {

// The languages of OpenAI's multilingual models, in their token order;
// used until the model itself is on disk and says.
const std::vector<std::string> multilingual{
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};

// Codes that name the same language as one of the model's.
std::string modelCode(const std::string &language)
{
    // Withdrawn codes, macrolanguage members and the like, which would otherwise miss in the
    // model's list. A code not listed here goes through unchanged, known to the model or not, so
    // the caller still has to look it up.
    static const std::pair<const char *, const char *> aliases[] = {
        {"jv", "jw"}, {"iw", "he"}, {"in", "id"}, {"nb", "no"}, {"fil", "tl"}, {"cmn", "zh"}};
    for (const auto &[alias, code] : aliases)
        if (language == alias)
            return code;
    return language;
}

// Gives the single module as the wanted type, or throws when the list is empty, holds several
// modules or holds one of another type. The result is therefore not null, and it is still owned by
// whoever owns the list's modules.
template<typename Module>
Module *only(const std::vector<SpeechTranscriber *> &modules)
{
    auto *module = modules.size() == 1 ? dynamic_cast<Module *>(modules.front()) : nullptr;
    if (!module)
        throw SpeechError("l'analizzatore guida un solo modulo di trascrizione Whisper");
    return module;
}

} // namespace

// Only stores its arguments: the name is not checked until isInstalled() or loaded() needs it. The
// progress pointer is borrowed and may be null.
WhisperService::WhisperService(std::string model, std::filesystem::path modelsFolder, DownloadProgress *progress)
    : model(std::move(model))
    , models(std::move(modelsFolder))
    , progress(progress)
{
}

std::string WhisperService::modelFromEnvironment()
{
    // A variable set to nothing counts as unset, so an empty name does not reach the service.
    const char *name = std::getenv("TRASCRIVI_MODELLO");
    return name && *name ? name : defaultModel;
}

std::filesystem::path WhisperService::modelsFolderFromEnvironment()
{
    // An explicit folder is taken as it stands and wins over the user's data folder. Without HOME
    // the default is built under /tmp, so there is a path in every case.
    if (const char *folder = std::getenv(TranscriberModelsFolder::setting); folder && *folder)
        return folder;
    const char *data = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    return TranscriberModelsFolder::byDefault(data ? data : "", home && *home ? home : "/tmp");
}

bool WhisperService::isInstalled() const
{
    // A name that is no model's would look outside the models folder.
    return WhisperModelFiles::isRepositoryName(model) && WhisperModelFiles::installed(WhisperModelFiles::folder(models, model));
}

static_assert(std::string_view(WhisperModelFiles::converted) == QuantisedWeights::fileName,
              "the installation makes the file the engine loads");

WhisperModelInstallation WhisperService::installation() const
{
    // Read from the environment at each call, so the choice between float32 and 8-bit weights is
    // the one in force when the installation is made.
    const bool floats = WhisperModel::Options::fromEnvironment().precision == LinearLayer::Precision::float32;
    return WhisperModelInstallation(model, models, progress, &WhisperModel::convert, floats);
}

std::shared_ptr<const LoadedWhisperModel> WhisperService::loaded()
{
    // Checked before any path is built from the name, for the reason isInstalled() gives; here a
    // bad name is an error rather than a plain no.
    WhisperModelFiles::requireRepositoryName(model);
    if (loadedModel)
        return loadedModel;
    try {
        // The files have to be brought to the form the engine loads before the model is
        // constructed from the folder. When either step throws, loadedModel stays empty and the
        // next call tries again from the start.
        installation().prepareForLoad();
        loadedModel = std::make_shared<const LoadedWhisperModel>(WhisperModelFiles::folder(models, model));
    } catch (const SpeechError &error) {
        // With no failed reinstall on record the load error goes on as it is. Otherwise the two
        // messages are joined, since the user has already tried the obvious remedy and needs to
        // know why it did not help.
        if (reinstallFailure.empty())
            throw;
        throw SpeechError(error.description() + "; installarlo di nuovo non è riuscito: " + reinstallFailure);
    }
    return loadedModel;
}

void WhisperService::reinstall()
{
    // Gives up the service's share first, so that the next loaded() reads the folder again,
    // whether the replacement worked or not. Analyzers made earlier keep their own share of the
    // old model.
    loadedModel.reset();
    try {
        installation().replaceInstalled();
        reinstallFailure.clear();
    } catch (const SpeechError &error) {
        // Kept for loaded(), and cleared only by a reinstall that succeeds.
        reinstallFailure = error.description();
        throw;
    }
}

std::vector<std::string> WhisperService::languages() const
{
    if (isInstalled()) {
        std::ifstream in(WhisperModelFiles::folder(models, model) / "generation_config.json");
        try {
            const nlohmann::json config = nlohmann::json::parse(in);
            if (config.contains("lang_to_id") && config["lang_to_id"].is_object()) {
                std::vector<std::pair<std::int64_t, std::string>> found;
                // Keys look like "<|it|>": six characters, of which substr(2, 2) keeps "it". The
                // length test leaves out "<||>", which would give an empty code.
                for (const auto &[name, id] : config["lang_to_id"].items())
                    if (name.size() > 4 && name.starts_with("<|") && name.ends_with("|>") && id.is_number_integer())
                        found.emplace_back(id.get<std::int64_t>(), name.substr(2, name.size() - 4));
                // The JSON object is walked in the order of its keys; sorting the pairs by number
                // first restores the token order, the same as in the built-in list.
                std::sort(found.begin(), found.end());
                std::vector<std::string> codes;
                for (auto &[id, code] : found)
                    codes.push_back(std::move(code));
                // A table with no usable entry says nothing about the model, so the name decides,
                // as it does for a model not yet on disk.
                if (!codes.empty())
                    return codes;
            }
        } catch (const nlohmann::json::exception &) {
            // Read as the name says; loading the model reports the damage.
        }
    }
    // Only the part after the last slash counts: "openai/whisper-small" gives "whisper-small".
    // Without a slash rfind gives npos, which plus one is 0, and the whole name is kept.
    const std::string name = model.substr(model.rfind('/') + 1);
    if (name.ends_with(".en"))
        return {"en"};
    // whisper-large-v3 and the models made from it (-turbo) know Cantonese
    // too, after the others.
    if (name.find("large-v3") != std::string::npos) {
        std::vector<std::string> codes = multilingual;
        codes.push_back("yue");
        return codes;
    }
    return multilingual;
}

std::string WhisperService::languageOf(const std::string &locale) const
{
    // The region is cut at the first hyphen and the rest put through the aliases: a key starting
    // with "nb-" gives "nb", then "no". The result is returned only if the model's own list holds
    // it.
    const std::string key = LocaleIdentifier::key(locale);
    if (key.empty())
        return {};
    const std::string code = modelCode(key.substr(0, key.find('-')));
    const std::vector<std::string> known = languages();
    return std::find(known.begin(), known.end(), code) != known.end() ? code : std::string();
}

std::optional<std::string> WhisperService::supportedLocale(const std::string &wanted) const
{
    if (languageOf(wanted).empty())
        return std::nullopt;
    // Built from the wanted locale and not from the model's code, so an alias such as "nb" is not
    // turned into "no" in what the user sees.
    return LocaleIdentifier::display(LocaleIdentifier::key(wanted));
}

std::unique_ptr<SpeechTranscriber> WhisperService::makeTranscriber(const std::string &locale,
                                                                   const std::set<TranscriptionOption> &,
                                                                   const std::set<ReportingOption> &,
                                                                   const std::set<AttributeOption> &attributeOptions)
{
    // Of the options only the audio time range has an effect; the transcription and reporting sets
    // are ignored.
    return std::make_unique<WhisperTranscriber>(locale, languageOf(locale), model,
                                                WhisperModelFiles::folder(models, model),
                                                attributeOptions.contains(AttributeOption::audioTimeRange));
}

std::unique_ptr<AssetInstallationRequest> WhisperService::assetInstallationRequest(const std::vector<SpeechTranscriber *> &modules)
{
    const WhisperTranscriber *transcriber = only<WhisperTranscriber>(modules);
    // Null tells the caller that there is nothing to install. The folder asked about is the one
    // the transcriber carries, which makeTranscriber() filled from this service's model and
    // folder.
    if (WhisperModelFiles::installed(transcriber->modelFolder()))
        return nullptr;
    return std::make_unique<WhisperModelInstallation>(installation());
}

std::unique_ptr<SpeechAnalyzer> WhisperService::makeAnalyzer(const std::vector<SpeechTranscriber *> &modules)
{
    // The first call may convert and load the whole model here, and throws SpeechError if that
    // fails. The analyzer gets a share of the model, so it outlives a reinstall().
    return std::make_unique<WhisperAnalyzer>(*only<WhisperTranscriber>(modules), loaded());
}

std::unique_ptr<AudioFile> WhisperService::openAudioFile(const std::filesystem::path &path)
{
    return std::make_unique<SndfileAudioFile>(path);
}
