#pragma once

#include <string>

class DownloadProgress;

// trascrivi --installa-modello: a Whisper model installed where the
// transcriptions look for it, ahead of the first one.
namespace WhisperModelCommand {

// Installs `model` (TRASCRIVI_MODELLO, or the default model, when empty)
// into the models folder, its download shown on `progress`, and returns
// the sentence that says where it is; throws SpeechError when it cannot.
std::string install(const std::string &model, DownloadProgress *progress);

} // namespace WhisperModelCommand
