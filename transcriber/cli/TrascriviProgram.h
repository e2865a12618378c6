#pragma once

#include "speech/SpeechService.h"
#include "cli/StandardStreams.h"

#include <functional>
#include <string>
#include <vector>

// The transcriber's main program: `args` are the program name, the audio
// file and the language (anything after is ignored), or the program name
// and one of its options: --help, --version, --installa-modello [modello].
// Returns the exit status: 0 done, 2 usage, 3 no recogniser, 4 language
// not supported, 5 failed with an "errore: " line.
namespace TrascriviProgram {

// Installs a Whisper model (the default one when `model` is empty) and
// returns the sentence that says where it is; throws SpeechError when it
// cannot be installed. Empty in a build without Whisper.
using ModelInstaller = std::function<std::string(const std::string &model)>;

int run(const std::vector<std::string> &args, SpeechService &speech, const StandardStreams &streams,
        const ModelInstaller &installModel = {});

// The text of --help.
std::string usage();

} // namespace TrascriviProgram
