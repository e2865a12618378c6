#pragma once

#include "WhisperTokenizer.h"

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

} // namespace WordTiming
