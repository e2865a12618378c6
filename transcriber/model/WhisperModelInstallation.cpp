#include "model/WhisperModelInstallation.h"

#include "model/HuggingFaceHub.h"
#include "speech/SpeechError.h"
#include "model/WhisperModelFiles.h"

#include <unistd.h>

WhisperModelInstallation::WhisperModelInstallation(std::string model, std::filesystem::path modelsFolder)
    : model(std::move(model))
    , modelsFolder(std::move(modelsFolder))
{
}

void WhisperModelInstallation::downloadAndInstall()
{
    const std::filesystem::path target = WhisperModelFiles::folder(modelsFolder, model);
    if (WhisperModelFiles::installed(target))
        return;
    std::error_code error;
    std::filesystem::create_directories(modelsFolder, error);
    if (error)
        throw SpeechError("impossibile creare la cartella dei modelli " + modelsFolder.string() + ": " + error.message());
    // A name of its own per process, so that two first runs do not mix.
    const std::filesystem::path partial =
        target.parent_path() / ("." + target.filename().string() + ".parziale-" + std::to_string(::getpid()));
    std::filesystem::remove_all(partial, error);
    std::filesystem::create_directory(partial, error);
    if (error)
        throw SpeechError("impossibile creare " + partial.string() + ": " + error.message());
    try {
        const HuggingFaceHub hub;
        for (const std::string &file : WhisperModelFiles::names()) {
            const std::optional<std::uint64_t> size = hub.fileSize(model, file);
            if (!size)
                throw SpeechError("il modello " + model + " non si trova su Hugging Face (" + file + ")");
            hub.download(model, file, partial / file, *size);
        }
        std::filesystem::rename(partial, target, error);
        // Another run may have installed it meanwhile; that copy is as good.
        if (error && !WhisperModelFiles::installed(target))
            throw SpeechError("impossibile installare il modello in " + target.string() + ": " + error.message());
    } catch (...) {
        std::filesystem::remove_all(partial, error);
        throw;
    }
    std::filesystem::remove_all(partial, error);
}
