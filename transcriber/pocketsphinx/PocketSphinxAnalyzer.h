#pragma once

#include "pocketsphinx/PocketSphinxDecoder.h"
#include "pocketsphinx/PocketSphinxTranscriber.h"
#include "speech/SpeechAnalyzer.h"
#include "pocketsphinx/UtteranceCutter.h"

#include <memory>

// Analyses a file for one PocketSphinx transcriber in two passes over the
// audio: the first measures the energy of every 10 ms, from which the
// utterances are cut; the second decodes each utterance and delivers its
// words as one result, times counted from the start of the file. Only the
// current utterance is held in memory.
class PocketSphinxAnalyzer : public SpeechAnalyzer
{
public:
    static constexpr std::size_t samplesPerFrame = AudioFile::sampleRate / 100;

    // Loads the transcriber's model; throws SpeechError when it does not load.
    explicit PocketSphinxAnalyzer(PocketSphinxTranscriber &transcriber);

    std::optional<double> analyzeSequence(AudioFile &file) override;
    void finalizeAndFinish(double through) override;
    void cancelAndFinishNow() noexcept override;

private:
    void deliver(const UtteranceCutter::Utterance &utterance, std::span<const std::int16_t> samples);

    PocketSphinxTranscriber &transcriber;
    PocketSphinxDecoder decoder;
    UtteranceCutter cutter;
};
