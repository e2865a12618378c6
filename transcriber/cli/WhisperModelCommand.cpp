/*
 * Makes sure one Whisper model is installed and returns the sentence to print. A model already in
 * place is prepared for loading and replaced only if that throws a SpeechError; a missing one is
 * downloaded. Failures of the replacement or the download go on to the caller.
 */
#include "cli/WhisperModelCommand.h"

#include "model/WhisperModelFiles.h"
#include "model/WhisperModelInstallation.h"
#include "speech/SpeechError.h"
#include "whisper/WhisperService.h"

namespace WhisperModelCommand {

std::string install(const std::string &requested, DownloadProgress *progress)
{
    const std::string model = requested.empty() ? WhisperService::modelFromEnvironment() : requested;
    // The variable's name goes along only when the model came from the environment and not from
    // the command line.
    WhisperModelFiles::requireRepositoryName(model, requested.empty() ? "TRASCRIVI_MODELLO" : "");
    const std::filesystem::path models = WhisperService::modelsFolderFromEnvironment();
    // The service is a temporary that ends with this statement, so `installation` must not depend
    // on it afterwards.
    const WhisperModelInstallation installation = WhisperService(model, models, progress).installation();
    if (WhisperModelFiles::installed(installation.target())) {
        // Brought to the current form, or installed again where it is
        // damaged, as a transcription would.
        try {
            installation.prepareForLoad();
            return "trascrivi: il modello " + model + " è già installato in " + installation.target().string();
        } catch (const SpeechError &) {
            WhisperModelInstallation(installation).replaceInstalled();
            return "trascrivi: il modello " + model + " è installato in " + installation.target().string();
        }
    }
    WhisperModelInstallation(installation).downloadAndInstall();
    return "trascrivi: il modello " + model + " è installato in " + installation.target().string();
}

} // namespace WhisperModelCommand
