#pragma once

#include "whisper/LogMelSpectrogram.h"
#include "whisper/WordTiming.h"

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
    // Whether the gate can judge these mel frames: it was measured on 80
    // rows; with others every frame passes.
    static bool measures(const LogMelSpectrogram &spectrogram);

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

    // Words the alignment (and the onset step after it) started in a
    // stretch that `voice` (one flag per 10 ms of the track) calls music:
    // the first word of a line after a gap, which the heads start where
    // the music before it rises, or a word they spread over the gap. Such
    // a word starts `voiceLead` frames before the first voiced frame of its
    // span, or of the next word's span (the voice it stands for comes with
    // the next word's), if it started earlier. A word with no voice in
    // either stands within `lateAfter` frames after a voiced one (a line's
    // last word, timed late or held on a note) and is dropped farther on.
    // A start in a short dip of the measure, within `musicBefore` frames
    // after a voiced one, is part of the line (a held vowel keeps its
    // shape) and stands. Times in seconds from the start of the track.
    // Returns how many words were dropped.
    static std::size_t startOnVoice(std::vector<WordTiming::Word> &words, const std::vector<bool> &voice);
    // The longest dip inside a line on the material above was 0.31 s.
    static constexpr std::size_t musicBefore = 50;
    // whisper-tiny timed a line's last word up to 0.98 s after its voice.
    static constexpr std::size_t lateAfter = 100;
    // The median over 0.3 s crosses the threshold late where a line opens
    // on a held vowel: festival's sung lines (trascrivi_engines_bench)
    // began up to 0.36 s before it, and the onset step had their starts
    // right. The heads' early starts on the song material lay 0.33 to
    // 0.39 s before it.
    static constexpr std::size_t voiceLead = 20;

    // The median measure over 0.3 s around every frame.
    static std::vector<float> smoothed(const std::vector<float> &change);

    // Above this a frame counts as voiced. On espeak-ng's voice over sox's
    // chords, bass and drums (tests/transcriber/song-material.sh) the
    // accompaniment alone never reached 0.064 and no voiced frame was
    // more than a second from one above 0.075, at 20, 10 and 5 dB, in
    // English and Italian.
    static constexpr float threshold = 0.07f;
};
