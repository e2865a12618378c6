#pragma once

#include "speech/SpeechAnalyzer.h"
#include "whisper/LoadedWhisperModel.h"
#include "whisper/WhisperTranscriber.h"

#include <memory>

// Analyses a file for one Whisper transcriber: the whole track is read
// (16 kHz mono floats take 3.8 MB a minute), recognised window by window,
// and every window's words are delivered as one result, a run per word.
class WhisperAnalyzer : public SpeechAnalyzer
{
public:
    // Throws SpeechError when the model does not know the transcriber's
    // language.
    WhisperAnalyzer(WhisperTranscriber &transcriber, std::shared_ptr<const LoadedWhisperModel> loaded);

    std::optional<double> analyzeSequence(AudioFile &file) override;
    void finalizeAndFinish(double through) override;
    void cancelAndFinishNow() noexcept override;

private:
    WhisperTranscriber &transcriber;
    std::shared_ptr<const LoadedWhisperModel> loaded;
    int languageToken;
};
