/*
 * Offers the PocketSphinx engine to the rest of the program: which locales it can serve, and the
 * transcriber, analyzer and audio file for a transcription. A locale is reduced to a key, and that
 * key names the model's subfolder under one models folder, so the listing and the construction of
 * transcribers depend on the same naming. assetInstallationRequest inspects those folders and
 * explains what is missing; it should be consulted before makeAnalyzer, which loads the model and
 * throws when that fails.
 */
#include "pocketsphinx/PocketSphinxService.h"

#include "speech/LocaleIdentifier.h"
#include "speech/MissingModelRequest.h"
#include "pocketsphinx/PocketSphinxAnalyzer.h"
#include "pocketsphinx/PocketSphinxTranscriber.h"
#include "audio/SndfileAudioFile.h"
#include "pocketsphinx/SpeechModel.h"

#include <algorithm>
#include <cstdlib>

#ifndef TRASCRIVI_DEFAULT_MODELS
// The build may define another folder; this one serves when TRASCRIVI_MODELLI is unset or empty.
#define TRASCRIVI_DEFAULT_MODELS "/usr/share/pocketsphinx/model"
#endif

namespace {

// A row here does two things: its key is listed as supported even before the model is installed,
// and its package is named in the message about a missing model. The key must be in the form
// LocaleIdentifier::key returns, as it is compared with that.
struct PackagedModel
{
    const char *key;
    const char *package;
};

// The models the system's package manager provides.
constexpr PackagedModel packagedModels[] = {{"en-us", "pocketsphinx-en-us"}};

// Joins as an Italian list: "a", "a e b", "a, b e c". The test for the first element precedes the
// one for the last, so a single part gets no conjunction.
std::string joined(const std::vector<std::string> &parts)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " e " : ", ") + parts[i];
    return text;
}

} // namespace

PocketSphinxService::PocketSphinxService(std::filesystem::path modelsFolder)
    : models(std::move(modelsFolder))
{
}

std::filesystem::path PocketSphinxService::modelsFolderFromEnvironment()
{
    const char *folder = std::getenv("TRASCRIVI_MODELLI");
    return folder && *folder ? std::filesystem::path(folder) : std::filesystem::path(TRASCRIVI_DEFAULT_MODELS);
}

// Packaged keys come first, then the other model folders found, sorted because a directory is read
// in no fixed order.
std::vector<std::string> PocketSphinxService::supportedKeys() const
{
    std::vector<std::string> keys;
    for (const PackagedModel &model : packagedModels)
        keys.push_back(model.key);
    std::vector<std::string> added;
    std::error_code error;
    // A models folder that is missing or cannot be opened adds nothing, and an error midway ends
    // the search with what was found so far; neither throws.
    for (std::filesystem::directory_iterator it(models, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code notFolder;
        // Only a folder already named by its own key counts, since makeTranscriber builds the path
        // from the key and would not find another spelling. The search in keys stops an installed
        // packaged model from being listed twice.
        if (it->is_directory(notFolder) && LocaleIdentifier::key(name) == name
            && std::find(keys.begin(), keys.end(), name) == keys.end())
            added.push_back(name);
    }
    std::sort(added.begin(), added.end());
    keys.insert(keys.end(), added.begin(), added.end());
    return keys;
}

// Matching is done on keys, but the caller receives the display form of the one that matched.
std::optional<std::string> PocketSphinxService::supportedLocale(const std::string &wanted) const
{
    if (const std::optional<std::string> key = LocaleIdentifier::equivalent(wanted, supportedKeys()))
        return LocaleIdentifier::display(*key);
    return std::nullopt;
}

// The transcription and reporting options have no effect here; of the attributes only the time
// range is passed on. Whether the folder holds a model is not examined in this method.
std::unique_ptr<SpeechTranscriber> PocketSphinxService::makeTranscriber(const std::string &locale,
                                                                        const std::set<TranscriptionOption> &,
                                                                        const std::set<ReportingOption> &,
                                                                        const std::set<AttributeOption> &attributeOptions)
{
    return std::make_unique<PocketSphinxTranscriber>(locale, models / LocaleIdentifier::key(locale),
                                                     attributeOptions.contains(AttributeOption::audioTimeRange));
}

// Null means that nothing is missing, which is also the answer for an empty list. Problems are
// gathered over all modules before anything is returned, so the user learns of every missing model
// at once.
std::unique_ptr<AssetInstallationRequest> PocketSphinxService::assetInstallationRequest(const std::vector<SpeechTranscriber *> &modules)
{
    std::vector<std::string> problems;
    for (SpeechTranscriber *module : modules) {
        const auto *transcriber = dynamic_cast<PocketSphinxTranscriber *>(module);
        if (!transcriber)
            throw SpeechError("modulo di trascrizione sconosciuto");
        const SpeechModel model(transcriber->modelFolder());
        const std::vector<std::string> missing = model.missingParts();
        if (missing.empty())
            continue;
        std::string problem = "manca il modello vocale per " + transcriber->locale() + " in " + model.folder().string()
                              + " (" + joined(missing) + ")";
        const std::string key = LocaleIdentifier::key(transcriber->locale());
        for (const PackagedModel &packaged : packagedModels) {
            // The package installs into the system's own folder, so the advice holds only while
            // the variable does not point elsewhere; copying the model is the other way.
            if (key == packaged.key)
                problem += std::string(": installare il pacchetto Debian ") + packaged.package
                           + " e lasciare TRASCRIVI_MODELLI non impostata, o copiarne il modello in questa cartella";
        }
        problems.push_back(problem);
    }
    if (problems.empty())
        return nullptr;
    return std::make_unique<MissingModelRequest>(joined(problems));
}

std::unique_ptr<SpeechAnalyzer> PocketSphinxService::makeAnalyzer(const std::vector<SpeechTranscriber *> &modules)
{
    // The size is tested first because front on an empty vector is undefined; a module of another
    // type becomes null through the cast and meets the same error.
    auto *transcriber = modules.size() == 1 ? dynamic_cast<PocketSphinxTranscriber *>(modules.front()) : nullptr;
    if (!transcriber)
        throw SpeechError("l'analizzatore guida un solo modulo di trascrizione PocketSphinx");
    return std::make_unique<PocketSphinxAnalyzer>(*transcriber);
}

// The analyzer reads this file twice with a rewind between, so whatever is returned here has to be
// able to go back to its start.
std::unique_ptr<AudioFile> PocketSphinxService::openAudioFile(const std::filesystem::path &path)
{
    return std::make_unique<SndfileAudioFile>(path);
}
