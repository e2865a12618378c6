#pragma once

#include "speech/SpeechAnalyzer.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperTokenizer.h"
#include "whisper/WhisperTranscriber.h"

// Analyses a file for one Whisper transcriber: the whole track is read
// (16 kHz mono floats take 3.8 MB a minute), recognised window by window,
// and every window's words are delivered as one result, a run per word.
class WhisperAnalyzer : public SpeechAnalyzer
{
public:
    // Loads the transcriber's model; throws SpeechError when it does not load.
    explicit WhisperAnalyzer(WhisperTranscriber &transcriber);

    std::optional<double> analyzeSequence(AudioFile &file) override;
    void finalizeAndFinish(double through) override;
    void cancelAndFinishNow() noexcept override;

private:
    WhisperTranscriber &transcriber;
    WhisperTokenizer tokenizer;
    WhisperModel model;
    int languageToken;
};
