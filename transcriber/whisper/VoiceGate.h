#pragma once

#include "whisper/LogMelSpectrogram.h"

#include <cstddef>
#include <span>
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

    // The measure of every frame up to `frames` (the median shape change).
    static std::vector<float> measure(const LogMelSpectrogram &spectrogram, std::size_t frames);

    // The mel rows the threshold was measured on.
    static constexpr std::size_t measuredRows = 80;

    // The measure for a recogniser that computed `spectrogram` of
    // `samples`: from its rows when they are the measured ones, else from
    // measuredRows rows of the samples computed here (whisper-large-v3's
    // 128 rows have other distances; the gate costs a second spectrogram
    // then, a small part of what such a model spends on a window).
    static std::vector<float> measure(const LogMelSpectrogram &spectrogram, std::span<const float> samples,
                                      std::size_t frames);

    // One flag per frame: whether it lies within `widening` frames of one
    // whose measure is above the threshold.
    static std::vector<bool> voiced(const std::vector<float> &measure, std::size_t widening);

    // One flag per frame up to `frames`: whether it may hold a voice, the
    // voice widened by `widening` frames each side (by default a second:
    // what is not voiced then is never heard).
    static std::vector<bool> voiced(const LogMelSpectrogram &spectrogram, std::size_t frames,
                                    std::size_t widening = hearingWidening);
    static constexpr std::size_t hearingWidening = 100;

    // Where the words may be: the voice widened by 0.3 s. On the material
    // above no voiced frame was farther than 0.2 s from one above the
    // threshold; a word with no such frame in its span is the model's
    // (the "thank you" after a verse), and a word starts where its voice does.
    static constexpr std::size_t wordWidening = 30;

    // The median measure over 0.3 s around every frame.
    static std::vector<float> smoothed(const std::vector<float> &change);

    // Above this a frame counts as voiced. On espeak-ng's voice over sox's
    // chords, bass and drums (tests/transcriber/song-material.sh) the
    // accompaniment alone never reached 0.064 and no voiced frame was
    // more than a second from one above 0.075, at 20, 10 and 5 dB, in
    // English and Italian.
    static constexpr float threshold = 0.07f;
};
