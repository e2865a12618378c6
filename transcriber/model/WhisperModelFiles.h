#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Where a Whisper model lives in the models folder and what makes it
// complete. A model "owner/name" of the hub lives in "owner--name", with
// the files the engine reads: the hub's small JSON files, the 8-bit form
// of the weights made from the hub's and the record of both
// (WhisperModelRecord). It is only ever there whole, because it is
// assembled in a temporary folder and renamed into place. A folder of the
// older form holds the hub's weights instead (and once held an 8-bit copy
// of its own beside them); it counts as installed, and is converted in
// place before it is used.
namespace WhisperModelFiles {

// A repository name of the hub, "owner/name" or "name": letters, digits
// and ".-_", no part that starts with a dot. Anything else would reach
// past the repository in a download's address (curl folds "/../") and
// past the model's folder on disk ("..", ".").
bool isRepositoryName(const std::string &model);

// Throws SpeechError saying so when `model` is not a repository name;
// `setting`, when given, is the environment variable it came from.
void requireRepositoryName(const std::string &model, const std::string &setting = {});

// The files of a model, as the hub names them: what is downloaded.
const std::vector<std::string> &names();

// The hub's weights, which an installation keeps only for the float32 path.
inline constexpr const char *original = "model.safetensors";
// The 8-bit form the engine loads (the engine's QuantisedWeights::fileName).
inline constexpr const char *converted = "pesi-int8.safetensors";
// What the older form kept beside the hub's weights, made at a first load.
inline constexpr const char *olderCache = ".trascrivi-int8";

// The folder of `model` ("openai/whisper-base") in `modelsFolder`.
std::filesystem::path folder(const std::filesystem::path &modelsFolder, const std::string &model);

// The hub's small files are there, and its weights or the 8-bit form with
// its record, all as regular files.
bool installed(const std::filesystem::path &modelFolder);

} // namespace WhisperModelFiles
