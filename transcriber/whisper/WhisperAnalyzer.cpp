/*
 * Feeds an audio file to the Whisper recogniser for one transcriber and passes the words on
 * through that transcriber's results. The constructor turns the transcriber's language into a
 * model token, so an unknown language throws before any audio is read. analyzeSequence() may yield
 * several results, and finalizeAndFinish() or cancelAndFinishNow() then closes the same results.
 */
#include "whisper/WhisperAnalyzer.h"

#include "speech/SpeechError.h"
#include "whisper/WhisperRecognizer.h"

#include <cstdlib>

namespace {

int languageTokenOf(const WhisperTokenizer &tokenizer, const WhisperTranscriber &transcriber)
{
    if (const std::optional<int> token = tokenizer.language(transcriber.language()))
        return *token;
    throw SpeechError("il modello " + transcriber.model() + " non conosce la lingua " + transcriber.locale());
}

} // namespace

WhisperAnalyzer::WhisperAnalyzer(WhisperTranscriber &transcriber, std::shared_ptr<const LoadedWhisperModel> loadedModel)
    : transcriber(transcriber)
    , loaded(std::move(loadedModel))
    , languageToken(languageTokenOf(loaded->tokenizer, transcriber))
{
}

std::optional<double> WhisperAnalyzer::analyzeSequence(AudioFile &file)
{
    std::vector<float> samples;
    std::vector<std::int16_t> block(AudioFile::sampleRate);
    // A count of zero ends the loop; only the first count entries of block belong to this read.
    // Dividing by 32768 turns 16384 into 0.5 and -32768 into -1.
    while (const std::size_t count = file.read(block))
        for (std::size_t i = 0; i < count; ++i)
            samples.push_back(float(block[i]) / 32768.0f);
    if (samples.empty())
        return std::nullopt;

    WhisperRecognizer recognizer(loaded->model, loaded->tokenizer, languageToken);
    recognizer.recognise(samples, [this](const std::vector<WordTiming::Word> &words) {
        TranscriptionResult result;
        for (const WordTiming::Word &word : words) {
            TextRun run;
            run.characters = word.text;
            // The maximum with zero keeps the duration from being negative when a word's end
            // precedes its start.
            if (transcriber.reportsTimeRanges())
                run.audioTimeRange = AudioTimeRange{word.start, std::max(0.0, word.end - word.start)};
            result.text.runs.push_back(std::move(run));
        }
        transcriber.results().yield(std::move(result));
    });
    return double(samples.size()) / AudioFile::sampleRate;
}

void WhisperAnalyzer::finalizeAndFinish(double)
{
    transcriber.results().finish();
}

void WhisperAnalyzer::cancelAndFinishNow() noexcept
{
    transcriber.results().finish();
}
