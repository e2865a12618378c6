#pragma once

#include "whisper/WhisperTokenizer.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Word times from the cross-attention of a Whisper model's alignment
// heads: each head's scores over the audio, normalised per frame, smoothed
// along time and averaged, give a cost matrix of tokens against 20 ms
// audio positions; the cheapest monotonic path through it (dynamic time
// warping) says where each token begins.
namespace WordTiming {

struct Word
{
    std::string text; // as the tokens spell it, with its leading blank
    double start = 0.0;
    double end = 0.0;
};

// The monotonic path from (0, 0) to (rows - 1, columns - 1) through
// `cost` (row-major) that has the lowest sum, as (row, column) steps.
std::vector<std::pair<std::size_t, std::size_t>> warp(const std::vector<float> &cost, std::size_t rows,
                                                      std::size_t columns);

// A running median of `width` (odd) values along each row, the rows'
// ends mirrored.
void medianFilter(std::vector<float> &values, std::size_t rows, std::size_t columns, std::size_t width);

// Text tokens grouped into words: a word starts at a token that begins
// with a blank, at punctuation and at a special token; tokens that end
// inside a character stay with the next.
std::vector<std::vector<int>> splitWords(const std::vector<int> &tokens, const WhisperTokenizer &tokenizer);

// The words of `textTokens`, timed from the raw cross-attention scores
// that `heads` (each rows x audioContext) gave when the decoder was fed
// `prefix` tokens, then the text tokens, then the end of text; only the
// first `audioFrames` columns hold audio. Times in seconds from the
// window's start; punctuation is joined to its word.
std::vector<Word> align(const std::vector<std::vector<float>> &heads, std::size_t audioContext, std::size_t prefix,
                        const std::vector<int> &textTokens, std::size_t audioFrames, const WhisperTokenizer &tokenizer);

// A rise in a track's level (dB, one value per 10 ms): the frame where it
// begins and by how much it climbs out of the dip before it.
struct Rise
{
    std::ptrdiff_t frame = 0;
    float strength = 0.0f;
    float dip = 0.0f; // the level it rises from
};

// The rises in `levels`; levels below `audibleLevel` count as silence.
std::vector<Rise> rises(const std::vector<float> &levels, float audibleLevel);

// Word starts from the alignment heads moved onto the voice's onsets in
// `levels` (dB per 10 ms of the track, times of `words` in seconds from its
// start). The alignment heads place a word's start where the previous word's
// sound fades, which on sung notes followed by a rest can be a second
// early, and the first word of a window at its very start. Each start is
// moved to where the voice actually begins: out of silence to the first
// audible frame, then onto a rise in level (6 dB over the quietest of the
// last 60 ms). The heads' span for the word mostly holds its true start,
// and a new word rises out of the rest or breath before it while a word's
// own later syllables rise out of a shallow dip: so the first rise within
// 4 dB of the strongest in the span (from a little before the heads'
// start, after the previous word's start) is taken, and a consonant that
// rose from the same quiet up to 0.3 s before it with no return to that
// quiet between begins the word instead. Where the span holds no rise,
// the first up to 1.5 s on, but not past the next word's end; without any
// the heads' time stands.
void snapToOnsets(std::vector<Word> &words, const std::vector<float> &levels, float audibleLevel);

// Word starts moved onto onsets for alignment heads that place starts
// near the voice but whose spans reach into the next word
// (whisper-tiny's): the words are matched to strong rises in level (15 dB
// or more) in order, one rise at most each, so that together they lie
// nearest where the heads put the words and on the strongest rises. A
// word's onset is looked for from the heads' start (0.05 s after it) into
// the first quarter of their span; a word whose span the heads squeezed
// under 0.1 s, onto the next word's start, in the 1.2 s before that. A
// rise farther than 1.2 s goes to no word, and a word without a rise of
// its own keeps the heads' start. Strong rises less than 0.15 s apart
// count as one onset, and a word's start moves back onto a consonant that
// rose out of the same quiet up to 0.3 s before its rise, and from there to
// where the level left that quiet (by 6 dB), which a consonant too soft to
// make a rise of its own still shows.
void assignOnsets(std::vector<Word> &words, const std::vector<float> &levels, float audibleLevel);

// Times as the transcript prints them, in hundredths of a second, that
// never overlap and never have no length: each word starts after the
// one before it (and not before `earliest`, where the words delivered
// before end), ends no later than the next one starts, and lasts at
// least a hundredth, or up to a tenth where the next word leaves room.
void separate(std::vector<Word> &words, double earliest);

} // namespace WordTiming
