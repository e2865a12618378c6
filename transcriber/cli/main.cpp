#include "speech/SilencedStandardError.h"
#include "cli/SerialBlas.h"
#include "cli/StandardStreams.h"
#include "cli/TrascriviProgram.h"

#if TRASCRIVI_HAS_WHISPER
#include "cli/SpeechEngineChoice.h"
#elif TRASCRIVI_HAS_RECOGNISER
#include "pocketsphinx/PocketSphinxService.h"
#else
#include "speech/UnavailableSpeechService.h"
#endif

#include <clocale>
#include <csignal>

int main(int argc, char **argv)
{
    SerialBlas::ensure(argv);
    // Error descriptions come in the user's language; the transcript's
    // numbers do not depend on it.
    std::setlocale(LC_ALL, "");
    // A reader that went away is reported as a failed write, not a kill.
    std::signal(SIGPIPE, SIG_IGN);

    // From here on only the program itself writes to standard error.
    const SilencedStandardError libraryOutput;

#if TRASCRIVI_HAS_WHISPER
    SpeechEngineChoice speech;
#elif TRASCRIVI_HAS_RECOGNISER
    PocketSphinxService speech(PocketSphinxService::modelsFolderFromEnvironment());
#else
    UnavailableSpeechService speech;
#endif
    return TrascriviProgram::run(std::vector<std::string>(argv, argv + argc), speech,
                                 StandardStreams(1, SilencedStandardError::programDescriptor()));
}
