#include "cli/Transcription.h"

#include "cli/ResultCollector.h"
#include "speech/SystemErrorText.h"

#include <cerrno>
#include <future>

Transcription::Transcription(SpeechService &speech, const StandardStreams &streams, std::filesystem::path url,
                             std::string wanted, std::int32_t &code, std::counting_semaphore<> &done)
    : speech(speech)
    , streams(streams)
    , url(std::move(url))
    , wanted(std::move(wanted))
    , code(code)
    , done(done)
{
}

void Transcription::run()
{
    // The language comes first: an unsupported one ends the run before the
    // file is even looked at, with nothing on either stream.
    const std::optional<std::string> locale = speech.supportedLocale(wanted);
    if (!locale) {
        code = 4;
        done.release();
        return;
    }
    try {
        transcribe(*locale);
    } catch (const SpeechError &error) {
        fail(error.description());
    } catch (const std::exception &error) {
        fail(error.what());
    }
}

void Transcription::transcribe(const std::string &locale)
{
    std::unique_ptr<SpeechTranscriber> transcriber =
        speech.makeTranscriber(locale, {}, {}, {AttributeOption::audioTimeRange});
    const std::vector<SpeechTranscriber *> modules{transcriber.get()};

    if (std::unique_ptr<AssetInstallationRequest> request = speech.assetInstallationRequest(modules))
        request->downloadAndInstall();

    std::unique_ptr<SpeechAnalyzer> analyzer = speech.makeAnalyzer(modules);
    std::unique_ptr<AudioFile> file = speech.openAudioFile(url);

    // The collector drains the results while the file is being analysed.
    std::future<std::string> collector =
        std::async(std::launch::async, [&results = transcriber->results()] { return ResultCollector::collect(results); });

    try {
        if (const std::optional<double> lastAudio = analyzer->analyzeSequence(*file))
            analyzer->finalizeAndFinish(*lastAudio);
        else
            analyzer->cancelAndFinishNow();
    } catch (...) {
        // End the results so that the collector finishes before its
        // transcript is dropped with the failure.
        analyzer->cancelAndFinishNow();
        collector.wait();
        throw;
    }

    const std::string transcript = collector.get();
    if (!transcript.empty() && !streams.writeOutput(transcript)) {
        // A transcript that never reached its reader is no success.
        fail("impossibile scrivere la trascrizione: " + SystemErrorText::of(errno));
        return;
    }
    done.release();
}

void Transcription::fail(const std::string &description)
{
    streams.writeError("errore: " + description + "\n");
    code = 5;
    done.release();
}
