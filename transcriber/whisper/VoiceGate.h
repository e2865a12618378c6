#pragma once

#include "whisper/LogMelSpectrogram.h"

#include <cstddef>
#include <vector>

// Which stretches of a track may hold a voice, read from the mel frames
// the recogniser computes anyway, so that it spends nothing on the
// accompaniment that bleeds through the voice separation (and writes no
// words into it). A voice's formants move from sound to sound several
// times a second, while an instrument holds the shape of its spectrum
// over a note: the measure is how much the shape of the spectrum in the
// voice's band (its level taken out) changes over 60 ms,
// the median over 0.3 s so that the onsets of notes and drums count for
// nothing. The gate errs towards the voice: what passes is widened by a
// second on each side, and only longer stretches are held back.
class VoiceGate
{
public:
    // The shape change of every frame up to `frames`, before the median.
    static std::vector<float> shapeChange(const LogMelSpectrogram &spectrogram, std::size_t frames);

    // One flag per frame up to `frames`: whether it may hold a voice.
    static std::vector<bool> voiced(const LogMelSpectrogram &spectrogram, std::size_t frames);

    // The median measure over 0.3 s around every frame.
    static std::vector<float> smoothed(const std::vector<float> &change);

    // Above this a frame counts as voiced. On espeak-ng's voice over sox's
    // chords, bass and drums (tests/transcriber/song-material.sh) the
    // accompaniment alone never reached 0.064 and no voiced frame was
    // more than a second from one above 0.075, at 20, 10 and 5 dB, in
    // English and Italian.
    static constexpr float threshold = 0.07f;
};
