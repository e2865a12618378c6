#pragma once

#include "speech/AudioFile.h"

#include <optional>

// Drives transcription modules over audio. Results reach the modules'
// results sequences while analyzeSequence() runs; finishing ends them.
class SpeechAnalyzer
{
public:
    virtual ~SpeechAnalyzer() = default;

    // Feeds the whole file, which comes as openAudioFile() gave it, not yet
    // read. Returns the time, in seconds, of the last audio consumed, or
    // nothing when there was none. Throws SpeechError.
    virtual std::optional<double> analyzeSequence(AudioFile &file) = 0;

    // Delivers what is left up to `through` seconds and ends the results
    // sequences. Throws SpeechError.
    virtual void finalizeAndFinish(double through) = 0;

    // Ends the analysis and the results sequences at once.
    virtual void cancelAndFinishNow() noexcept = 0;
};
