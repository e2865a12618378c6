#include "model/WhisperModelInstallation.h"

#include "model/DownloadProgress.h"
#include "model/ContentDigest.h"
#include "model/HuggingFaceHub.h"
#include "model/WhisperModelFiles.h"
#include "model/WhisperModelRecord.h"
#include "speech/SpeechError.h"
#include "speech/SystemErrorText.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

namespace {

// A name of its own per process beside the model's folder, so that two
// first runs do not mix, and hidden, so that nothing takes it for a model.
std::filesystem::path besideTarget(const std::filesystem::path &target, const char *what)
{
    return target.parent_path() / ("." + target.filename().string() + "." + what + "-" + std::to_string(::getpid()));
}

// What an attempt that was killed midway left beside the target (a
// folder named for a process that no longer runs) goes, so that an
// interrupted download costs no disk space for ever.
void removeAbandoned(const std::filesystem::path &target)
{
    const std::string prefix = "." + target.filename().string() + ".";
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        const std::size_t dash = name.rfind('-');
        int pid = 0;
        if (dash == std::string::npos
            || std::from_chars(name.data() + dash + 1, name.data() + name.size(), pid).ec != std::errc() || pid <= 0)
            continue;
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), error);
    }
}

} // namespace

WhisperModelInstallation::WhisperModelInstallation(std::string model, std::filesystem::path modelsFolder,
                                                   DownloadProgress *progress, Conversion conversion,
                                                   bool keepOriginal)
    : model(std::move(model))
    , modelsFolder(std::move(modelsFolder))
    , progress(progress)
    , conversion(std::move(conversion))
    , keepOriginal(keepOriginal)
{
}

std::filesystem::path WhisperModelInstallation::target() const
{
    return WhisperModelFiles::folder(modelsFolder, model);
}

std::filesystem::path WhisperModelInstallation::download() const
{
    WhisperModelFiles::requireRepositoryName(model);
    std::error_code error;
    std::filesystem::create_directories(modelsFolder, error);
    if (error)
        throw SpeechError("impossibile creare la cartella dei modelli " + modelsFolder.string() + ": "
                          + SystemErrorText::of(error.value()));
    removeAbandoned(target());
    const std::filesystem::path partial = besideTarget(target(), "parziale");
    std::filesystem::remove_all(partial, error);
    std::filesystem::create_directory(partial, error);
    if (error)
        throw SpeechError("impossibile creare " + partial.string() + ": " + SystemErrorText::of(error.value()));
    bool started = false;
    try {
        // Every file is asked about first, so that a missing one, or one
        // that could not be checked, is told before anything is downloaded,
        // and the progress knows the whole.
        const HuggingFaceHub hub;
        std::vector<HuggingFaceHub::File> files;
        std::uint64_t total = 0;
        for (const std::string &name : WhisperModelFiles::names()) {
            files.push_back(hub.describe(model, name));
            hub.requireCheckable(name, files.back());
            total += files.back().size;
        }
        if (progress)
            progress->started(model, total);
        started = true;
        std::uint64_t done = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            hub.download(model, WhisperModelFiles::names()[i], partial / WhisperModelFiles::names()[i], files[i],
                         [this, done](std::uint64_t arrived) {
                             if (progress)
                                 progress->advanced(done + arrived);
                         });
            done += files[i].size;
        }
        if (conversion) {
            // Made once, here, from the download just checked; the hub's
            // weights go unless they are to be kept.
            conversion(partial, partial / WhisperModelFiles::converted);
            const std::size_t weights = std::size_t(
                std::find(WhisperModelFiles::names().begin(), WhisperModelFiles::names().end(), WhisperModelFiles::original)
                - WhisperModelFiles::names().begin());
            WhisperModelRecord record;
            record.model = model;
            // The digest alone, as the ETag carries it between its quotes.
            std::string etag = files[weights].etag;
            if (etag.starts_with("W/"))
                etag.erase(0, 2);
            if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
                etag = etag.substr(1, etag.size() - 2);
            record.download = {WhisperModelFiles::original, files[weights].revision, etag, files[weights].size};
            record.converted = WhisperModelRecord::measure(partial, WhisperModelFiles::converted);
            record.keepsOriginal = keepOriginal;
            record.write(partial);
            if (!keepOriginal)
                std::filesystem::remove(partial / WhisperModelFiles::original, error);
        }
    } catch (...) {
        std::filesystem::remove_all(partial, error);
        if (progress && started)
            progress->ended(false);
        throw;
    }
    return partial;
}

void WhisperModelInstallation::downloadAndInstall()
{
    if (!WhisperModelFiles::installed(target()))
        place(download(), false);
}

void WhisperModelInstallation::replaceInstalled()
{
    place(download(), true);
}

void WhisperModelInstallation::place(const std::filesystem::path &partial, bool replacing)
{
    std::error_code error;
    bool placed = false;
    if (!replacing) {
        std::filesystem::rename(partial, target(), error);
        // Another run may have installed it meanwhile; that copy is as good.
        placed = !error || WhisperModelFiles::installed(target());
    }
    std::string reason;
    if (!placed) {
        // What stands in the way (a model that does not load, or an
        // incomplete folder put there by hand) gives way only now that the
        // new one is complete, and comes back if it cannot take its place.
        const std::filesystem::path old = besideTarget(target(), "sostituito");
        std::filesystem::remove_all(old, error);
        std::filesystem::rename(target(), old, error);
        std::filesystem::rename(partial, target(), error);
        placed = !error;
        reason = error ? SystemErrorText::of(error.value()) : std::string();
        if (!placed)
            std::filesystem::rename(old, target(), error);
        std::filesystem::remove_all(old, error);
    }
    std::filesystem::remove_all(partial, error);
    if (progress)
        progress->ended(placed);
    if (!placed)
        throw SpeechError("impossibile installare il modello in " + target().string() + ": " + reason);
}

void WhisperModelInstallation::prepareForLoad() const
{
    if (!conversion)
        return;
    const std::filesystem::path folder = target();
    std::error_code error;
    std::optional<WhisperModelRecord> record = WhisperModelRecord::read(folder);
    if (!record) {
        try {
            if (!std::filesystem::is_regular_file(folder / WhisperModelFiles::original, error))
                throw SpeechError("il modello in " + folder.string() + " è incompleto: non ha né "
                                  + WhisperModelFiles::converted + " né " + WhisperModelFiles::original);
            convertInPlace();
            return;
        } catch (const SpeechError &) {
            // Another run may have converted it meanwhile, and taken the
            // hub's weights away from under this one: its form is as good.
            record = WhisperModelRecord::read(folder);
            if (!record)
                throw;
        }
    }
    if (keepOriginal && (!record->keepsOriginal || !std::filesystem::is_regular_file(folder / WhisperModelFiles::original, error)))
        throw SpeechError("la precisione float32 usa i pesi originali del modello (" + std::string(WhisperModelFiles::original)
                          + "), che l'installazione in " + folder.string() + " non tiene");
    // An attempt cut short after its record was in place.
    if (!record->keepsOriginal)
        std::filesystem::remove(folder / WhisperModelFiles::original, error);
    std::filesystem::remove(folder / WhisperModelFiles::olderCache, error);
    if (!keepOriginal)
        record->check(folder, true);
}

void WhisperModelInstallation::convertInPlace() const
{
    const std::filesystem::path folder = target();
    removeAbandoned(folder);
    const std::filesystem::path work = besideTarget(folder, "conversione");
    std::error_code error;
    std::filesystem::remove_all(work, error);
    std::filesystem::create_directory(work, error);
    if (error)
        throw SpeechError("impossibile creare " + work.string() + ": " + SystemErrorText::of(error.value()));
    try {
        conversion(folder, work / WhisperModelFiles::converted);
        // The hub's digest of its weights file is the SHA-256 of its bytes:
        // what the first download was checked against.
        const std::filesystem::path weights = folder / WhisperModelFiles::original;
        const std::optional<std::string> digest = ContentDigest::sha256Of(weights);
        const std::uintmax_t size = std::filesystem::file_size(weights, error);
        if (!digest || error)
            throw SpeechError("impossibile leggere " + weights.string());
        WhisperModelRecord record;
        record.model = model;
        record.download = {WhisperModelFiles::original, {}, *digest, std::uint64_t(size)};
        record.converted = WhisperModelRecord::measure(work, WhisperModelFiles::converted);
        record.keepsOriginal = keepOriginal;
        record.write(work);
        // The 8-bit form first, its record last: until the record is in
        // place the folder is of the older form still, whole.
        for (const char *name : {WhisperModelFiles::converted, WhisperModelRecord::fileName}) {
            std::filesystem::rename(work / name, folder / name, error);
            if (error)
                throw SpeechError("impossibile mettere " + std::string(name) + " in " + folder.string() + ": "
                                  + SystemErrorText::of(error.value()));
        }
    } catch (...) {
        std::filesystem::remove_all(work, error);
        throw;
    }
    std::filesystem::remove_all(work, error);
    if (!keepOriginal)
        std::filesystem::remove(folder / WhisperModelFiles::original, error);
    std::filesystem::remove(folder / WhisperModelFiles::olderCache, error);
}
