#include "speech/SilencedStandardError.h"
#include "cli/SerialBlas.h"
#include "cli/StandardStreams.h"
#include "cli/TerminalProgressLine.h"
#include "cli/TrascriviProgram.h"

#if TRASCRIVI_HAS_WHISPER
#include "cli/SpeechEngineChoice.h"
#include "cli/WhisperModelCommand.h"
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
    const StandardStreams streams(1, SilencedStandardError::programDescriptor());
    // A model's download takes minutes: a person at a terminal sees it
    // go; the server, which reads standard error, sees nothing of it.
    TerminalProgressLine progress(SilencedStandardError::programDescriptor());
    DownloadProgress *shown = progress.shows() ? &progress : nullptr;

#if TRASCRIVI_HAS_WHISPER
    SpeechEngineChoice speech(shown);
    const TrascriviProgram::ModelInstaller installModel = [shown](const std::string &model) {
        return WhisperModelCommand::install(model, shown);
    };
#elif TRASCRIVI_HAS_RECOGNISER
    PocketSphinxService speech(PocketSphinxService::modelsFolderFromEnvironment());
    const TrascriviProgram::ModelInstaller installModel;
#else
    UnavailableSpeechService speech;
    const TrascriviProgram::ModelInstaller installModel;
    (void)shown;
#endif
    return TrascriviProgram::run(std::vector<std::string>(argv, argv + argc), speech, streams, installModel);
}
