#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Where a Whisper model lives in the models folder and what makes it
// complete. A model "owner/name" of the hub lives in "owner--name", with
// the files the engine reads; it is only ever there whole, because it is
// assembled in a temporary folder and renamed into place.
namespace WhisperModelFiles {

// The files of a model, as the hub names them.
const std::vector<std::string> &names();

// The folder of `model` ("openai/whisper-base") in `modelsFolder`.
std::filesystem::path folder(const std::filesystem::path &modelsFolder, const std::string &model);

// All files are there as regular files.
bool installed(const std::filesystem::path &modelFolder);

} // namespace WhisperModelFiles
