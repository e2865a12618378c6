#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Where a Whisper model lives in the models folder and what makes it
// complete. A model "owner/name" of the hub lives in "owner--name", with
// the files the engine reads; it is only ever there whole, because it is
// assembled in a temporary folder and renamed into place.
namespace WhisperModelFiles {

// A repository name of the hub, "owner/name" or "name": letters, digits
// and ".-_", no part that starts with a dot. Anything else would reach
// past the repository in a download's address (curl folds "/../") and
// past the model's folder on disk ("..", ".").
bool isRepositoryName(const std::string &model);

// Throws SpeechError saying so when `model` is not a repository name;
// `setting`, when given, is the environment variable it came from.
void requireRepositoryName(const std::string &model, const std::string &setting = {});

// The files of a model, as the hub names them.
const std::vector<std::string> &names();

// The folder of `model` ("openai/whisper-base") in `modelsFolder`.
std::filesystem::path folder(const std::filesystem::path &modelsFolder, const std::string &model);

// All files are there as regular files.
bool installed(const std::filesystem::path &modelFolder);

} // namespace WhisperModelFiles
