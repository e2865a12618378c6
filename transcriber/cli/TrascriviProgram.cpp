/*
 * Turns the command line into one action and its exit status. run() settles the arguments first,
 * then answers an option on the spot, hands over to installModel(), or starts a Transcription on a
 * second thread. That thread reports through `code` and `done`, which are locals of run(), so
 * run() must not return before the thread has ended.
 */
#include "cli/TrascriviProgram.h"

#include "cli/Transcription.h"
#include "speech/SpeechError.h"

#include <cstdint>
#include <filesystem>
#include <semaphore>
#include <thread>

namespace TrascriviProgram {

namespace {

// Written alone when arguments are missing, and also the first line of usage(), whose next two
// lines are indented by five spaces to line up after "uso: ".
const char *const shortUsage = "uso: trascrivi voce.wav lingua\n";

// `args` still holds the program name and the option, so a model's name, if given, is at index 2.
int installModel(const std::vector<std::string> &args, const StandardStreams &streams, const ModelInstaller &installer)
{
    // Two entries mean the default model and three a named one; a fourth is refused with status 2
    // before anything is installed.
    if (args.size() > 3) {
        streams.writeError("trascrivi: --installa-modello vuole al più il nome di un modello\n" + usage());
        return 2;
    }
    // A build without the Whisper engine passes an installer that holds nothing, which must be
    // found out before the call below.
    if (!installer) {
        streams.writeError("errore: questo trascrivi è fatto senza il motore Whisper: non ha modelli da installare\n");
        return 3;
    }
    try {
        // An empty name leaves the choice of model to the installer. Its sentence is printed only
        // if it returns; an exception skips the output and ends in status 5.
        streams.writeOutput(installer(args.size() == 3 ? args[2] : std::string()) + "\n");
        return 0;
    } catch (const SpeechError &error) {
        streams.writeError("errore: " + error.description() + "\n");
    } catch (const std::exception &error) {
        streams.writeError(std::string("errore: ") + error.what() + "\n");
    }
    return 5;
}

} // namespace

std::string usage()
{
    // The conversion to std::string is needed for the + that follows, as two C strings cannot be
    // added; the remaining literals are joined at compile time.
    return std::string(shortUsage)
           + "     trascrivi --installa-modello [modello]\n"
             "     trascrivi --help | --version\n"
             "\n"
             "Trascrive la voce registrata in voce.wav (WAV, FLAC, Ogg o MP3) nella lingua indicata\n"
             "(per esempio it-IT, it, en-US) e scrive su standard output una riga per parola:\n"
             "inizio e fine in secondi, poi il testo. Gli argomenti dopo la lingua sono ignorati.\n"
             "\n"
             "Opzioni:\n"
             "  --installa-modello [modello]  installa il modello Whisper (predefinito: TRASCRIVI_MODELLO,\n"
             "                                altrimenti openai/whisper-small) dall'hub di Hugging Face,\n"
             "                                perché la prima trascrizione non debba aspettarlo\n"
             "  --help                        mostra questo testo\n"
             "  --version                     mostra la versione\n"
             "\n"
             "Ambiente:\n"
             "  TRASCRIVI_MODELLO   il modello Whisper (un nome dell'hub, come openai/whisper-small)\n"
             "  TRASCRIVI_MODELLI   la cartella dei modelli (predefinita: ~/.local/share/trascrivi/modelli)\n"
             "  TRASCRIVI_MOTORE    whisper o pocketsphinx; senza, Whisper se il modello c'è o si può scaricare\n"
             "  HF_ENDPOINT, HF_TOKEN, HF_HUB_OFFLINE   come per il client di Hugging Face\n"
             "\n"
             "Stato di uscita: 0 fatto, 2 uso sbagliato, 3 nessun riconoscitore, 4 lingua non supportata,\n"
             "5 errore (descritto su standard error).\n";
}

int run(const std::vector<std::string> &args, SpeechService &speech, const StandardStreams &streams,
        const ModelInstaller &installer)
{
    // Options come alone in the first place; "--" ends them, for a file
    // whose name starts with a dash.
    std::vector<std::string> arguments = args;
    // With "trascrivi -- -a.wav it" the second entry is dropped, leaving "-a.wav" at index 1 and
    // "it" at index 2, where the code below expects file and language. A lone "-" is no option
    // either, being one character long, and passes as a file name.
    if (arguments.size() >= 2 && arguments[1] == "--") {
        arguments.erase(arguments.begin() + 1);
    } else if (arguments.size() >= 2 && arguments[1].size() > 1 && arguments[1][0] == '-') {
        // A reference into `arguments`, so the vector must not be changed while this branch uses
        // it.
        const std::string &option = arguments[1];
        if (option == "--help" || option == "-h") {
            streams.writeOutput(usage());
            return 0;
        }
        if (option == "--version") {
            streams.writeOutput("trascrivi " TRASCRIVI_VERSION "\n");
            return 0;
        }
        if (option == "--installa-modello")
            return installModel(arguments, streams, installer);
        streams.writeError("trascrivi: opzione sconosciuta: " + option + "\n" + usage());
        return 2;
    }

    // Program name, file and language make three; further entries are not an error.
    if (arguments.size() < 3) {
        streams.writeError(shortUsage);
        return 2;
    }

    // A relative path names a file in the working directory.
    std::error_code ignored;
    // With an error code this overload reports failure by returning an empty path instead of
    // throwing, and the path is then used as it was typed.
    std::filesystem::path url = std::filesystem::absolute(arguments[1], ignored);
    if (url.empty())
        url = arguments[1];
    const std::string wanted = arguments[2];
    // Starts at zero, so acquire() blocks until the transcription releases it.
    std::counting_semaphore<> done(0);
    std::int32_t code = 0;

    if (!speech.isAvailable()) {
        code = 3;
    } else {
        // The transcription runs on a thread of its own; this one only
        // waits for it to signal, which orders its write of `code`.
        std::thread transcription([&] { Transcription(speech, streams, url, wanted, code, done).run(); });
        // Waiting for the signal does not replace the join: the thread may still be returning from
        // run(), and destroying a std::thread that was not joined terminates the program.
        done.acquire();
        transcription.join();
    }
    return code;
}

} // namespace TrascriviProgram
