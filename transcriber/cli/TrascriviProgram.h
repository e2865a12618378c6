#pragma once

#include "speech/SpeechService.h"
#include "cli/StandardStreams.h"

#include <string>
#include <vector>

// The transcriber's main program: `args` are the program name, the audio
// file and the language (anything after is ignored). Returns the exit
// status: 0 done, 2 usage, 3 no recogniser, 4 language not supported,
// 5 failed with an "errore: " line.
namespace TrascriviProgram {

int run(const std::vector<std::string> &args, SpeechService &speech, const StandardStreams &streams);

} // namespace TrascriviProgram
