#include "cli/WhisperModelCommand.h"

#include "model/WhisperModelFiles.h"
#include "model/WhisperModelInstallation.h"
#include "speech/SpeechError.h"
#include "whisper/WhisperService.h"

#include <algorithm>
#include <cctype>

namespace {

// A repository name of the hub, "owner/name" or "name": letters, digits
// and ".-_", no part that starts with a dot. Anything else would reach
// past the repository in the download's address.
bool isRepositoryName(const std::string &name)
{
    const std::size_t slash = name.find('/');
    const auto part = [](const std::string &text) {
        return !text.empty() && text[0] != '.' && std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-' || c == '_';
        });
    };
    if (slash == std::string::npos)
        return part(name);
    return part(name.substr(0, slash)) && part(name.substr(slash + 1));
}

} // namespace

namespace WhisperModelCommand {

std::string install(const std::string &requested, DownloadProgress *progress)
{
    const std::string model = requested.empty() ? WhisperService::modelFromEnvironment() : requested;
    if (!isRepositoryName(model))
        throw SpeechError("«" + model + "» non è il nome di un modello del hub (come openai/whisper-base)");
    const std::filesystem::path models = WhisperService::modelsFolderFromEnvironment();
    WhisperModelInstallation installation(model, models, progress);
    if (WhisperModelFiles::installed(installation.target()))
        return "trascrivi: il modello " + model + " è già installato in " + installation.target().string();
    installation.downloadAndInstall();
    return "trascrivi: il modello " + model + " è installato in " + installation.target().string();
}

} // namespace WhisperModelCommand
