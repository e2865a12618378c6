/*
 * Plays a scripted transcription without touching audio or a model. The service hands out a
 * transcriber, an analyser and a file; the analyser pushes the script's results into the
 * transcriber's sequence, where a reader picks them up. Service and analyser append to the same
 * call log, so the log gives the order of operations across both. The transcriber must be made
 * first, since the analyser is built around it.
 */
#include "FakeSpeechService.h"

#include "speech/LocaleIdentifier.h"
#include "speech/MissingModelRequest.h"

namespace {

class FakeTranscriber : public SpeechTranscriber
{
public:
    explicit FakeTranscriber(std::string locale)
        : localeIdentifier(std::move(locale))
    {
    }
    const std::string &locale() const override { return localeIdentifier; }
    ResultsSequence &results() override { return sequence; }

private:
    std::string localeIdentifier;
    ResultsSequence sequence;
};

// Reports zero samples at once and leaves the buffer untouched; the results come from the script,
// so no audio is needed.
class SilentFile : public AudioFile
{
public:
    std::size_t read(std::span<std::int16_t>) override { return 0; }
    void rewind() override {}
};

// Holds only references: the transcriber and the service, which owns the script and the log, must
// outlive it.
class FakeAnalyzer : public SpeechAnalyzer
{
public:
    FakeAnalyzer(SpeechTranscriber &transcriber, const FakeSpeechService::Script &script, std::vector<std::string> &calls)
        : transcriber(transcriber)
        , script(script)
        , calls(calls)
    {
    }

    std::optional<double> analyzeSequence(AudioFile &) override
    {
        calls.push_back("analyzeSequence");
        for (const TranscriptionResult &result : script.results)
            transcriber.results().yield(result);
        // Comes after the results, so a reader can get all of them before the failure. With both
        // failures scripted, the sequence fails first and then the call throws.
        if (script.sequenceFailure)
            transcriber.results().fail(SpeechError(*script.sequenceFailure));
        if (script.analysisFailure)
            throw SpeechError(*script.analysisFailure);
        return script.lastAudio;
    }
    void finalizeAndFinish(double) override
    {
        calls.push_back("finalizeAndFinish");
        transcriber.results().finish();
    }
    void cancelAndFinishNow() noexcept override
    {
        calls.push_back("cancelAndFinishNow");
        // Ends the sequence here too, so that a reader waiting for more results is released after
        // a cancel.
        transcriber.results().finish();
    }

private:
    SpeechTranscriber &transcriber;
    const FakeSpeechService::Script &script;
    std::vector<std::string> &calls;
};

} // namespace

FakeSpeechService::FakeSpeechService(Script script)
    : script(std::move(script))
{
}

std::optional<std::string> FakeSpeechService::supportedLocale(const std::string &wanted) const
{
    // Any equivalent spelling gets the one form "en-US" back.
    if (LocaleIdentifier::equivalent(wanted, {"en-us"}))
        return "en-US";
    return std::nullopt;
}

std::unique_ptr<SpeechTranscriber> FakeSpeechService::makeTranscriber(const std::string &locale,
                                                                      const std::set<TranscriptionOption> &,
                                                                      const std::set<ReportingOption> &,
                                                                      const std::set<AttributeOption> &options)
{
    calls.push_back("makeTranscriber");
    // Each call replaces the options kept from the one before.
    attributeOptions = options;
    return std::make_unique<FakeTranscriber>(locale);
}

std::unique_ptr<AssetInstallationRequest> FakeSpeechService::assetInstallationRequest(const std::vector<SpeechTranscriber *> &)
{
    calls.push_back("assetInstallationRequest");
    if (script.installationFailure)
        return std::make_unique<MissingModelRequest>(*script.installationFailure);
    // Null stands for nothing to install.
    return nullptr;
}

std::unique_ptr<SpeechAnalyzer> FakeSpeechService::makeAnalyzer(const std::vector<SpeechTranscriber *> &modules)
{
    calls.push_back("makeAnalyzer");
    // Only the first module receives results, and the list must not be empty.
    return std::make_unique<FakeAnalyzer>(*modules.front(), script, calls);
}

std::unique_ptr<AudioFile> FakeSpeechService::openAudioFile(const std::filesystem::path &)
{
    calls.push_back("openAudioFile");
    return std::make_unique<SilentFile>();
}
