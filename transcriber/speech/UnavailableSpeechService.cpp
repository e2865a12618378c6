/*
 * Implements the speech service with no recogniser behind it: the locale query answers with
 * nothing, and the operations that would have to produce an object throw one shared message.
 */
#include "speech/UnavailableSpeechService.h"

namespace {
// Shown to a person as the SpeechError description, hence a full phrase in the program's language.
const char *const noRecogniser = "questa versione di trascrivi non ha un riconoscitore vocale";
}

std::optional<std::string> UnavailableSpeechService::supportedLocale(const std::string &) const
{
    // An empty answer is a normal result for this query, so asking about a locale does not throw.
    return std::nullopt;
}

std::unique_ptr<SpeechTranscriber> UnavailableSpeechService::makeTranscriber(const std::string &,
                                                                             const std::set<TranscriptionOption> &,
                                                                             const std::set<ReportingOption> &,
                                                                             const std::set<AttributeOption> &)
{
    throw SpeechError(noRecogniser);
}

std::unique_ptr<AssetInstallationRequest> UnavailableSpeechService::assetInstallationRequest(const std::vector<SpeechTranscriber *> &)
{
    throw SpeechError(noRecogniser);
}

std::unique_ptr<SpeechAnalyzer> UnavailableSpeechService::makeAnalyzer(const std::vector<SpeechTranscriber *> &)
{
    throw SpeechError(noRecogniser);
}

std::unique_ptr<AudioFile> UnavailableSpeechService::openAudioFile(const std::filesystem::path &)
{
    throw SpeechError(noRecogniser);
}
