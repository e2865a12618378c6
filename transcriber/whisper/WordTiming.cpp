#include "whisper/WordTiming.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace WordTiming {

namespace {

constexpr double secondsPerColumn = 0.02;
constexpr double framesPerSecond = 100.0; // of the levels
const std::string leadingPunctuation = "\"'“¿([{-";
const std::string trailingPunctuation = "\"'.。,，!！?？:：”)]}、";

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

bool isPunctuation(const std::string &text)
{
    static const std::string ascii = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    const std::string core = trimmed(text);
    return core.size() == 1 && ascii.find(core[0]) != std::string::npos;
}

// True when `bytes` does not end inside a UTF-8 sequence.
bool completeCharacters(const std::string &bytes)
{
    std::size_t i = bytes.size();
    std::size_t continuation = 0;
    while (i > 0 && (static_cast<unsigned char>(bytes[i - 1]) & 0xc0) == 0x80 && continuation < 3) {
        --i;
        ++continuation;
    }
    if (i == 0)
        return continuation == 0;
    const auto lead = static_cast<unsigned char>(bytes[i - 1]);
    const std::size_t need = lead < 0x80 ? 0 : (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : 0;
    return continuation >= need;
}

// A piece of text is one of `set`'s UTF-8 characters.
bool oneOf(const std::string &piece, const std::string &set)
{
    if (piece.empty())
        return false;
    for (std::size_t i = 0; i < set.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(set[i]);
        if (lead >= 0xf0)
            length = 4;
        else if (lead >= 0xe0)
            length = 3;
        else if (lead >= 0xc0)
            length = 2;
        if (set.compare(i, length, piece) == 0)
            return true;
        i += length;
    }
    return false;
}

// The rise a word begins at, from its vowel's rise found[index]: a
// consonant that rises out of the same quiet up to `consonant` frames
// before it (no dip back to that quiet between them) begins the word.
// Only rises after frame `after` are taken.
std::size_t consonantBefore(const std::vector<Rise> &found, std::size_t index, std::ptrdiff_t after,
                            const std::vector<float> &levels, float audibleLevel, std::ptrdiff_t consonant,
                            float sameStrength)
{
    for (std::size_t earlier = index; earlier-- > 0;) {
        const Rise &rise = found[earlier];
        const std::ptrdiff_t chosen = found[index].frame;
        if (rise.frame <= after || chosen - rise.frame > consonant || rise.dip > found[index].dip + sameStrength)
            break;
        const float between = *std::min_element(levels.begin() + rise.frame, levels.begin() + chosen);
        if (std::max(between, audibleLevel - 10.0f) < rise.dip + sameStrength)
            break;
        index = earlier;
    }
    return index;
}

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> warp(const std::vector<float> &cost, std::size_t rows,
                                                      std::size_t columns)
{
    if (rows == 0 || columns == 0)
        return {};
    constexpr float infinite = std::numeric_limits<float>::infinity();
    const std::size_t width = columns + 1;
    std::vector<float> total((rows + 1) * width, infinite);
    std::vector<unsigned char> step((rows + 1) * width, 0);
    total[0] = 0.0f;
    for (std::size_t j = 1; j <= columns; ++j)
        for (std::size_t i = 1; i <= rows; ++i) {
            const float diagonal = total[(i - 1) * width + j - 1];
            const float up = total[(i - 1) * width + j];
            const float left = total[i * width + j - 1];
            float best = diagonal;
            unsigned char kind = 0;
            if (up < best) {
                best = up;
                kind = 1;
            }
            if (left < best) {
                best = left;
                kind = 2;
            }
            total[i * width + j] = cost[(i - 1) * columns + j - 1] + best;
            step[i * width + j] = kind;
        }
    std::vector<std::pair<std::size_t, std::size_t>> path;
    std::size_t i = rows, j = columns;
    while (i > 0 && j > 0) {
        path.emplace_back(i - 1, j - 1);
        const unsigned char kind = step[i * width + j];
        if (kind == 0) {
            --i;
            --j;
        } else if (kind == 1) {
            --i;
        } else {
            --j;
        }
    }
    // Off the grid's edge the path can only run straight to the corner.
    while (i > 0) {
        path.emplace_back(i - 1, 0);
        --i;
    }
    while (j > 0) {
        path.emplace_back(0, j - 1);
        --j;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

void medianFilter(std::vector<float> &values, std::size_t rows, std::size_t columns, std::size_t width)
{
    const std::size_t half = width / 2;
    if (columns <= half)
        return;
    std::vector<float> padded(columns + 2 * half), window(width);
    for (std::size_t r = 0; r < rows; ++r) {
        float *row = values.data() + r * columns;
        for (std::size_t c = 0; c < padded.size(); ++c) {
            std::ptrdiff_t source = std::ptrdiff_t(c) - std::ptrdiff_t(half);
            if (source < 0)
                source = -source;
            if (source >= std::ptrdiff_t(columns))
                source = 2 * (std::ptrdiff_t(columns) - 1) - source;
            padded[c] = row[source];
        }
        for (std::size_t c = 0; c < columns; ++c) {
            std::copy(padded.begin() + std::ptrdiff_t(c), padded.begin() + std::ptrdiff_t(c + width), window.begin());
            std::nth_element(window.begin(), window.begin() + std::ptrdiff_t(half), window.end());
            row[c] = window[half];
        }
    }
}

std::vector<std::vector<int>> splitWords(const std::vector<int> &tokens, const WhisperTokenizer &tokenizer)
{
    std::vector<std::vector<int>> words;
    std::vector<std::string> texts;
    std::vector<int> pending;
    std::string pendingText;
    for (const int token : tokens) {
        pending.push_back(token);
        pendingText += tokenizer.text(token);
        if (tokenizer.isText(token) && !completeCharacters(pendingText))
            continue;
        const bool special = !tokenizer.isText(pending.front());
        if (special || words.empty() || pendingText.starts_with(" ") || isPunctuation(pendingText)) {
            words.push_back(pending);
            texts.push_back(pendingText);
        } else {
            words.back().insert(words.back().end(), pending.begin(), pending.end());
        }
        pending.clear();
        pendingText.clear();
    }
    if (!pending.empty())
        words.push_back(pending);
    return words;
}

std::vector<Word> align(const std::vector<std::vector<float>> &heads, std::size_t audioContext, std::size_t prefix,
                        const std::vector<int> &textTokens, std::size_t audioFrames, const WhisperTokenizer &tokenizer)
{
    if (heads.empty() || textTokens.empty())
        return {};
    const std::size_t frames = std::clamp<std::size_t>(audioFrames, 1, audioContext);
    const std::size_t allRows = heads.front().size() / audioContext;
    const std::size_t rows = textTokens.size() + 1; // the text and the end of text
    if (allRows < prefix + rows)
        return {};

    // Per head: softmax over the audio only, then each frame's column
    // normalised over the tokens; smoothed along time; the heads averaged.
    std::vector<float> matrix(rows * frames, 0.0f);
    std::vector<float> weights(allRows * frames);
    for (const std::vector<float> &scores : heads) {
        for (std::size_t r = 0; r < allRows; ++r) {
            const float *in = scores.data() + r * audioContext;
            float *out = weights.data() + r * frames;
            const float top = *std::max_element(in, in + frames);
            double sum = 0.0;
            for (std::size_t c = 0; c < frames; ++c)
                sum += out[c] = std::exp(in[c] - top);
            for (std::size_t c = 0; c < frames; ++c)
                out[c] = float(out[c] / sum);
        }
        for (std::size_t c = 0; c < frames; ++c) {
            double mean = 0.0, square = 0.0;
            for (std::size_t r = 0; r < allRows; ++r)
                mean += weights[r * frames + c];
            mean /= double(allRows);
            for (std::size_t r = 0; r < allRows; ++r)
                square += (weights[r * frames + c] - mean) * (weights[r * frames + c] - mean);
            const double deviation = std::sqrt(square / double(allRows));
            for (std::size_t r = 0; r < allRows; ++r)
                weights[r * frames + c] = float((weights[r * frames + c] - mean) / (deviation > 0 ? deviation : 1.0));
        }
        medianFilter(weights, allRows, frames, 7);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < frames; ++c)
                matrix[r * frames + c] -= weights[(prefix + r) * frames + c] / float(heads.size());
    }

    // Where the path first reaches each token row is where it begins.
    std::vector<double> tokenStart(rows, 0.0);
    std::size_t lastRow = std::size_t(-1);
    for (const auto &[row, column] : warp(matrix, rows, frames))
        if (row != lastRow) {
            tokenStart[row] = double(column) * secondsPerColumn;
            lastRow = row;
        }

    std::vector<int> withEnd = textTokens;
    withEnd.push_back(tokenizer.endOfText);
    const std::vector<std::vector<int>> groups = splitWords(withEnd, tokenizer);
    std::vector<Word> words;
    std::size_t first = 0;
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
        Word word;
        for (const int token : groups[g])
            word.text += tokenizer.text(token);
        word.start = tokenStart[first];
        first += groups[g].size();
        word.end = tokenStart[std::min(first, rows - 1)];
        words.push_back(std::move(word));
    }

    // Opening punctuation goes with the word after it, closing punctuation
    // with the word before it.
    for (std::size_t i = words.size(); i-- > 1;) {
        Word &previous = words[i - 1];
        if (previous.text.starts_with(" ") && oneOf(trimmed(previous.text), leadingPunctuation)) {
            words[i].text = previous.text + words[i].text;
            previous.text.clear();
        }
    }
    for (std::size_t i = 0, j = 1; j < words.size(); ++j) {
        if (words[i].text.empty()) {
            i = j;
            continue;
        }
        if (!words[i].text.ends_with(" ") && oneOf(words[j].text, trailingPunctuation)) {
            words[i].text += words[j].text;
            words[j].text.clear();
        } else {
            i = j;
        }
    }
    std::erase_if(words, [](const Word &word) { return trimmed(word.text).empty(); });
    return words;
}

std::vector<Rise> rises(const std::vector<float> &levels, float audibleLevel)
{
    constexpr std::ptrdiff_t lookBack = 6, dipSpan = 15, peakSpan = 5;
    constexpr float rising = 6.0f;
    const auto frames = std::ptrdiff_t(levels.size());
    // Silence below the audible level counts as that level less a little,
    // so that a rise out of a rest weighs alike over any kind of silence.
    const float floor = audibleLevel - 10.0f;
    const auto level = [&](std::ptrdiff_t f) { return std::max(levels[std::size_t(f)], floor); };
    std::vector<Rise> found;
    bool inRise = false;
    for (std::ptrdiff_t f = lookBack; f < frames; ++f) {
        // The rise begins right after the last of its quietest frames.
        std::ptrdiff_t quietest = f - lookBack;
        for (std::ptrdiff_t g = f - lookBack; g < f; ++g)
            if (level(g) <= level(quietest))
                quietest = g;
        if (levels[std::size_t(f)] < audibleLevel || level(f) - level(quietest) <= rising) {
            inRise = false;
            continue;
        }
        // Its strength: the peak just after its start over the dip before.
        const std::ptrdiff_t onset = quietest + 1;
        float dip = level(onset - 1), peak = level(onset);
        for (std::ptrdiff_t g = std::max<std::ptrdiff_t>(0, onset - dipSpan); g < onset; ++g)
            dip = std::min(dip, level(g));
        for (std::ptrdiff_t g = onset; g < std::min(frames, onset + peakSpan); ++g)
            peak = std::max(peak, level(g));
        // Frames that keep rising belong to one rise, which begins where
        // its first frame says.
        if (inRise) {
            found.back().strength = std::max(found.back().strength, peak - found.back().dip);
        } else {
            found.push_back({onset, peak - dip, dip});
            inRise = true;
        }
    }
    return found;
}

void snapToOnsets(std::vector<Word> &words, const std::vector<float> &levels, float audibleLevel)
{
    const std::vector<Rise> found = rises(levels, audibleLevel);
    constexpr std::ptrdiff_t before = 10, reach = 150, consonant = 30;
    constexpr float sameStrength = 4.0f;
    const auto frames = std::ptrdiff_t(levels.size());
    double previousStart = -1.0;
    for (std::size_t w = 0; w < words.size(); ++w) {
        Word &word = words[w];
        // A word cannot begin after the next one ends.
        const double bound = w + 1 < words.size() ? words[w + 1].end : word.end + reach / framesPerSecond;
        const std::ptrdiff_t placed = std::clamp(std::ptrdiff_t(std::lround(word.start * framesPerSecond)), std::ptrdiff_t(0), frames);
        const std::ptrdiff_t last = std::clamp(std::ptrdiff_t(std::lround(word.end * framesPerSecond)), placed, frames);
        std::ptrdiff_t first = placed;
        while (first < last && levels[std::size_t(first)] < audibleLevel)
            ++first;
        // Not the previous word's own onset again.
        const std::ptrdiff_t from = std::max(placed - before, std::ptrdiff_t(std::lround(previousStart * framesPerSecond)) + before);
        const std::ptrdiff_t to = std::min({frames, placed + reach,
                                            std::max(std::ptrdiff_t(std::lround(bound * framesPerSecond)), first + 1)});
        // The first of the strongest rises in the span (a few dB make no
        // difference: the next word may rise as strongly in a wide span).
        std::ptrdiff_t chosen = -1;
        float strongest = 0.0f;
        const std::ptrdiff_t spanEnd = std::max(last, from);
        for (const Rise &rise : found)
            if (rise.frame >= from && rise.frame <= spanEnd)
                strongest = std::max(strongest, rise.strength);
        std::size_t index = 0;
        for (; index < found.size(); ++index)
            if (found[index].frame >= from && found[index].frame <= spanEnd && found[index].strength > 0.0f
                && found[index].strength >= strongest - sameStrength) {
                chosen = found[index].frame;
                break;
            }
        // A consonant that rises out of the same quiet just before a vowel
        // begins the word: no dip back to that quiet lies between them.
        if (chosen >= 0)
            chosen = found[consonantBefore(found, index, from - 1, levels, audibleLevel, consonant, sameStrength)].frame;
        if (chosen < 0) {
            const auto next = std::find_if(found.begin(), found.end(),
                                           [&](const Rise &rise) { return rise.frame >= from; });
            chosen = next != found.end() && next->frame < to ? next->frame : first;
        }
        word.start = std::max({0.0, previousStart, double(chosen) / framesPerSecond});
        word.end = std::max(word.end, word.start);
        previousStart = word.start;
    }
}

void assignOnsets(std::vector<Word> &words, const std::vector<float> &levels, float audibleLevel)
{
    constexpr float strongRise = 15.0f;        // dB
    constexpr double lateness = 0.05;          // s after the heads' start where the onset is looked for
    constexpr double farthest = 1.2;           // s
    constexpr double unmatched = 0.8;          // what a word without a rise costs, as seconds away
    constexpr double perDecibel = 0.04;        // what a decibel of strength is worth, as seconds nearer
    constexpr double spanShare = 0.25;         // of the heads' span where an onset is as near as their start
    constexpr double squeezed = 0.1;           // s: a span this short holds no note of its own
    constexpr double together = 0.15;          // s: strong rises closer than this are one onset
    constexpr std::ptrdiff_t consonant = 30;   // frames a consonant may rise before its vowel
    constexpr float sameStrength = 4.0f;       // dB
    constexpr float offQuiet = 6.0f;           // dB over the quiet before a word where its sound begins
    if (words.empty())
        return;
    // A voice that flickers as it sets in rises twice within a few frames:
    // that is one onset (its first frame, its strongest rise), or two words
    // could share a note's onset while the next note goes to neither.
    const std::vector<Rise> found = rises(levels, audibleLevel);
    std::vector<double> onsets, strengths;
    std::vector<std::size_t> sources; // each onset's rise in `found`
    for (std::size_t k = 0; k < found.size(); ++k) {
        const Rise &rise = found[k];
        const double at = double(rise.frame) / framesPerSecond;
        if (rise.strength < strongRise || at < words.front().start - farthest || at > words.back().end + farthest)
            continue;
        if (!onsets.empty() && at - onsets.back() < together) {
            strengths.back() = std::max(strengths.back(), double(rise.strength));
            continue;
        }
        onsets.push_back(at);
        strengths.push_back(rise.strength);
        sources.push_back(k);
    }
    // cost[w][r]: the cheapest match of the first w words with the first r
    // rises; each step gives word w no rise, passes rise r by, or gives
    // rise r to word w.
    const std::size_t n = words.size(), m = onsets.size(), width = m + 1;
    constexpr double infinite = std::numeric_limits<double>::infinity();
    enum Step : unsigned char { noRise, passRise, match };
    std::vector<double> cost((n + 1) * width, infinite);
    std::vector<Step> step((n + 1) * width, noRise);
    for (std::size_t r = 0; r <= m; ++r)
        cost[r] = 0.0;
    for (std::size_t w = 1; w <= n; ++w) {
        // The onset is looked for from the heads' start into the first
        // part of their span; a word the heads squeezed onto the next
        // one's start sits on its own note before it.
        const Word &word = words[w - 1];
        const double span = std::max(0.0, word.end - word.start);
        const double earliest = word.start + lateness - (span < squeezed ? farthest : 0.0);
        const double latest = word.start + lateness + spanShare * span;
        const auto away = [&](double at) { return at < earliest ? earliest - at : at > latest ? at - latest : 0.0; };
        for (std::size_t r = 0; r <= m; ++r) {
            double best = cost[(w - 1) * width + r] + unmatched;
            Step kind = noRise;
            if (r > 0 && cost[w * width + r - 1] < best) {
                best = cost[w * width + r - 1];
                kind = passRise;
            }
            if (r > 0 && away(onsets[r - 1]) <= farthest) {
                const double matched = cost[(w - 1) * width + r - 1] + away(onsets[r - 1])
                                       - perDecibel * strengths[r - 1];
                if (matched < best) {
                    best = matched;
                    kind = match;
                }
            }
            cost[w * width + r] = best;
            step[w * width + r] = kind;
        }
    }
    std::vector<std::ptrdiff_t> matched(n, -1); // each word's rise in `found`
    for (std::size_t w = n, r = m; w > 0;) {
        switch (step[w * width + r]) {
        case noRise:
            --w;
            break;
        case passRise:
            --r;
            break;
        case match:
            matched[w - 1] = std::ptrdiff_t(sources[r - 1]);
            --w;
            --r;
            break;
        }
    }
    // A consonant that rises weakly out of the same quiet just before the
    // vowel's strong rise begins the word (no dip back to that quiet lies
    // between them), unless it is the word before's onset.
    std::ptrdiff_t previous = -1;
    for (std::size_t w = 0; w < n; ++w) {
        if (matched[w] >= 0) {
            std::ptrdiff_t chosen =
                found[consonantBefore(found, std::size_t(matched[w]), previous, levels, audibleLevel, consonant, sameStrength)]
                    .frame;
            // A consonant too quiet to make a rise of its own (below the
            // audible level) still lifts the level off the quiet before it.
            const std::ptrdiff_t lowest = std::max<std::ptrdiff_t>({0, chosen - consonant, previous + 1});
            const float floorLevel = audibleLevel - 10.0f;
            float quiet = std::max(levels[std::size_t(chosen)], floorLevel);
            for (std::ptrdiff_t f = lowest; f < chosen; ++f)
                quiet = std::min(quiet, std::max(levels[std::size_t(f)], floorLevel));
            while (chosen > lowest && std::max(levels[std::size_t(chosen - 1)], floorLevel) > quiet + offQuiet)
                --chosen;
            words[w].start = double(chosen) / framesPerSecond;
            previous = chosen;
        }
        words[w].end = std::max(words[w].end, words[w].start);
    }
}

void separate(std::vector<Word> &words, double earliest)
{
    constexpr long shortest = 1, comfortable = 10; // hundredths
    const auto hundredths = [](double seconds) { return std::lround(seconds * 100.0); };
    std::vector<long> starts(words.size()), ends(words.size());
    long floor = std::max(0L, hundredths(earliest));
    for (std::size_t w = 0; w < words.size(); ++w) {
        starts[w] = std::max(hundredths(words[w].start), floor);
        floor = starts[w] + shortest;
    }
    for (std::size_t w = 0; w < words.size(); ++w) {
        const long next = w + 1 < words.size() ? starts[w + 1] : std::numeric_limits<long>::max();
        ends[w] = std::clamp(hundredths(words[w].end), std::min(starts[w] + comfortable, next), next);
        words[w].start = double(starts[w]) / 100.0;
        words[w].end = double(ends[w]) / 100.0;
    }
}

} // namespace WordTiming
