/*
 * Wraps the PocketSphinx C library: the constructor loads a model, decode turns the samples of an
 * utterance into timed words, and spokenWord filters and tidies the names the library gives them.
 * The library reports trouble through a process-wide callback, which leaves its last error in a
 * shared string; it is cleared before each load or decode and taken when a failure is described. A
 * second piece of shared state marks that a model is loading, so that an exit handler can tell the
 * library's own exit from a normal one.
 */
#include "pocketsphinx/PocketSphinxDecoder.h"

#include "speech/SilencedStandardError.h"
#include "speech/SpeechError.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

// The library talks through one process-wide log. Its chatter is dropped;
// the last error is kept, as the description of a model that fails to load.
std::mutex logMutex;
// Guarded by logMutex; takeLastLibraryError empties it, so an old complaint is not attached to a
// later failure.
std::string lastLibraryError;

// Called by the library in printf style. Text beyond 1023 characters is cut, and trailing line
// ends are stripped so that the message can stand inside a longer line.
void keepErrors(void *, err_lvl_t level, const char *format, ...)
{
    if (level != ERR_ERROR && level != ERR_FATAL)
        return;
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::string text(line);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    std::lock_guard lock(logMutex);
    lastLibraryError = text;
}

std::string takeLastLibraryError()
{
    std::lock_guard lock(logMutex);
    std::string error = lastLibraryError;
    lastLibraryError.clear();
    return error;
}

// `description`, followed by the library's last complaint when it made one.
std::string withLibraryReason(const std::string &description)
{
    const std::string reason = takeLastLibraryError();
    return reason.empty() ? description : description + ": " + reason;
}

// Some of the library's model readers end the process with exit(1) on a
// malformed file instead of returning an error. While a model loads, such an
// exit becomes what any other load failure is: the error line, status 5.
std::atomic<bool> loadingModel = false;
// Set before loadingModel is raised, because the exit handler reads it once the flag is up.
std::string loadingDescription;

// Runs at every normal exit of the process and does nothing unless a load is under way. _exit,
// called from within the handler, replaces the library's status and skips the handlers and static
// destructors still to come.
void failedModelLoadExit()
{
    if (!loadingModel)
        return;
    const std::string line = "errore: " + withLibraryReason(loadingDescription) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(SilencedStandardError::programDescriptor(), line.data(), line.size());
    ::_exit(5);
}

} // namespace

PocketSphinxDecoder::PocketSphinxDecoder(const SpeechModel &model)
{
    err_set_logfp(nullptr);
    err_set_callback(keepErrors, nullptr);
    takeLastLibraryError();
    // A local static registers the handler once, however many decoders are made. If registration
    // fails, the flag below stays down.
    static const bool exitWatched = std::atexit(failedModelLoadExit) == 0;
    const std::string description = "il modello vocale in " + model.folder().string() + " non si carica";
    loadingDescription = description;
    loadingModel = exitWatched;

    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE,
                                   "-hmm", model.acousticModel().c_str(),
                                   "-dict", model.dictionary().c_str(),
                                   "-lm", model.languageModel().c_str(),
                                   "-remove_silence", "no",
                                   nullptr);
    if (config) {
        decoder = ps_init(config);
        framesPerSecond = cmd_ln_int32_r(config, "-frate");
        // The decoder holds its own reference to the configuration, so this one is released
        // whether or not ps_init succeeded, after the frame rate has been read from it.
        cmd_ln_free_r(config);
    }
    // Lowered before any throw; otherwise a later ordinary exit would be taken for a failed load
    // and end with status 5.
    loadingModel = false;
    if (!decoder)
        throw SpeechError(withLibraryReason(description));
    // decode divides by this rate, so zero or less must not remain.
    if (framesPerSecond <= 0)
        framesPerSecond = 100;
}

PocketSphinxDecoder::~PocketSphinxDecoder()
{
    if (decoder)
        ps_free(decoder);
}

std::vector<PocketSphinxDecoder::Word> PocketSphinxDecoder::decode(std::span<const std::int16_t> utterance)
{
    takeLastLibraryError();
    // The length is in samples, not bytes. The final TRUE says that the buffer is the complete
    // utterance, which lets the library normalise over all of it.
    if (ps_start_utt(decoder) < 0 || ps_process_raw(decoder, utterance.data(), utterance.size(), FALSE, TRUE) < 0
        || ps_end_utt(decoder) < 0)
        throw SpeechError(withLibraryReason("il riconoscimento non è riuscito"));
    std::vector<Word> words;
    // ps_seg_next frees the iterator when it reaches the end, so the loop has to run through and
    // nothing is released after it.
    for (ps_seg_t *segment = ps_seg_iter(decoder); segment; segment = ps_seg_next(segment)) {
        const std::string word = spokenWord(ps_seg_word(segment));
        if (word.empty())
            continue;
        int startFrame = 0, endFrame = 0;
        ps_seg_frames(segment, &startFrame, &endFrame);
        // The library's end frame is inclusive, hence the added one: frames 10 to 24 at 100 per
        // second become 0.10 to 0.25 s, and a word of a single frame still lasts 0.01 s.
        words.push_back({word, double(startFrame) / framesPerSecond, double(endFrame + 1) / framesPerSecond});
    }
    return words;
}

// An empty answer tells decode to leave the segment out.
std::string PocketSphinxDecoder::spokenWord(const std::string &decoderWord)
{
    if (decoderWord.empty() || decoderWord.front() == '<' || decoderWord.front() == '[' || decoderWord.rfind("++", 0) == 0)
        return {};
    std::string word = decoderWord;
    // A pronunciation variant: "word(2)".
    if (word.back() == ')') {
        const std::size_t open = word.rfind('(');
        // Asks for a word before the parenthesis and at least one character inside it, so "(2)"
        // and "word()" stay whole; the digit test below also keeps "f(x)".
        if (open != std::string::npos && open > 0 && open + 2 < word.size()) {
            bool digits = true;
            for (std::size_t i = open + 1; i + 1 < word.size(); ++i)
                digits = digits && std::isdigit(static_cast<unsigned char>(word[i]));
            if (digits)
                word.erase(open);
        }
    }
    return word;
}
