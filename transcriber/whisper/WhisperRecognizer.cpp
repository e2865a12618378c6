#include "whisper/WhisperRecognizer.h"

#include "whisper/LogMelSpectrogram.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr std::size_t windowFrames = 3000; // 30 s of mel frames
constexpr double framesPerSecond = 100.0;
constexpr std::size_t maximumTokens = 224;
constexpr int maximumInitialTimestamp = 50; // 1 s
constexpr double temperatures[] = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
constexpr double compressionRatioLimit = 2.4;
constexpr double logProbabilityLimit = -1.0;
constexpr double noSpeechLimit = 0.6;
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
// Below this level (dB of full scale, over 10 ms) nothing is audible; the
// models still "hear" a word or two in it ("you"), so it is not decoded.
constexpr float silenceLevel = -60.0f;

// The level of every 10 ms of the track.
std::vector<float> frameLevels(std::span<const float> samples)
{
    constexpr std::size_t size = 160;
    std::vector<float> levels((samples.size() + size - 1) / size);
    for (std::size_t f = 0; f < levels.size(); ++f) {
        double sum = 0.0;
        const std::size_t end = std::min(samples.size(), (f + 1) * size);
        for (std::size_t i = f * size; i < end; ++i)
            sum += double(samples[i]) * samples[i];
        levels[f] = float(10.0 * std::log10(sum / double(size) + 1e-12));
    }
    return levels;
}

bool audible(const std::vector<float> &levels, std::size_t from, std::size_t to)
{
    to = std::min(to, levels.size());
    return from < to && *std::max_element(levels.begin() + std::ptrdiff_t(from), levels.begin() + std::ptrdiff_t(to)) > silenceLevel;
}

void logSoftmax(const std::vector<float> &logits, std::vector<float> &out)
{
    const float top = *std::max_element(logits.begin(), logits.end());
    double sum = 0.0;
    for (const float value : logits)
        if (value != minusInfinity)
            sum += std::exp(double(value - top));
    const float logSum = top + float(std::log(sum));
    out.resize(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i)
        out[i] = logits[i] - logSum;
}

} // namespace

WhisperRecognizer::WhisperRecognizer(const WhisperModel &model, const WhisperTokenizer &tokenizer, int languageToken)
    : model(model)
    , tokenizer(tokenizer)
    , prompt{tokenizer.startOfTranscript, languageToken, tokenizer.transcribe}
{
}

void WhisperRecognizer::applyRules(std::vector<float> &logits, const std::vector<int> &tokens) const
{
    const int begin = tokenizer.timestampBegin;
    const auto suppressRange = [&](int from, int to) {
        for (int i = std::max(from, 0); i < std::min<int>(to, int(logits.size())); ++i)
            logits[std::size_t(i)] = minusInfinity;
    };
    // Only text, timestamps and the end of text are ever produced.
    suppressRange(tokenizer.endOfText + 1, begin);
    for (const int token : tokenizer.suppressed)
        suppressRange(token, token + 1);
    if (tokens.empty())
        for (const int token : tokenizer.suppressedAtBegin)
            suppressRange(token, token + 1);

    // Timestamps come in pairs (the end of one segment, the start of the
    // next) and never go back; a segment has a length.
    const bool lastWasTimestamp = !tokens.empty() && tokens.back() >= begin;
    const bool penultimateWasTimestamp = tokens.size() < 2 || tokens[tokens.size() - 2] >= begin;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp)
            suppressRange(begin, int(logits.size()));
        else
            suppressRange(0, tokenizer.endOfText);
    }
    int lastTimestamp = -1;
    for (const int token : tokens)
        if (token >= begin)
            lastTimestamp = token;
    if (lastTimestamp >= 0)
        suppressRange(begin, lastWasTimestamp && !penultimateWasTimestamp ? lastTimestamp : lastTimestamp + 1);
    if (tokens.empty()) {
        // A window starts with a timestamp, within its first second.
        suppressRange(0, begin);
        suppressRange(begin + maximumInitialTimestamp + 1, int(logits.size()));
    }

    // When a timestamp is likelier than any single text token, take one.
    std::vector<float> logProbabilities;
    logSoftmax(logits, logProbabilities);
    const float topText = *std::max_element(logProbabilities.begin(), logProbabilities.begin() + begin);
    float top = minusInfinity;
    for (std::size_t i = std::size_t(begin); i < logProbabilities.size(); ++i)
        top = std::max(top, logProbabilities[i]);
    if (top != minusInfinity) {
        double sum = 0.0;
        for (std::size_t i = std::size_t(begin); i < logProbabilities.size(); ++i)
            sum += std::exp(double(logProbabilities[i] - top));
        if (top + float(std::log(sum)) > topText)
            suppressRange(0, begin);
    }
}

double WhisperRecognizer::compressionRatio(const std::vector<int> &tokens) const
{
    std::string text;
    for (const int token : tokens)
        text += tokenizer.text(token);
    if (text.empty())
        return 0.0;
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> packed(size);
    if (compress2(packed.data(), &size, reinterpret_cast<const Bytef *>(text.data()), uLong(text.size()), 9) != Z_OK
        || size == 0)
        return 0.0;
    return double(text.size()) / double(size);
}

WhisperRecognizer::Decoded WhisperRecognizer::decode(WhisperModel::DecoderState &state, double temperature)
{
    Decoded result;
    state.length = 0;
    // The model's belief that there is no speech is read right after the
    // start of transcript.
    std::vector<float> logits = model.decode(state, std::span(prompt).first(1));
    std::vector<float> logProbabilities;
    logSoftmax(logits, logProbabilities);
    result.noSpeechProbability = std::exp(double(logProbabilities[std::size_t(tokenizer.noSpeech)]));
    logits = model.decode(state, std::span(prompt).subspan(1));

    double sum = 0.0;
    const std::size_t room = std::min(maximumTokens, model.dimensions().textContext - prompt.size() - 1);
    while (result.tokens.size() < room) {
        applyRules(logits, result.tokens);
        logSoftmax(logits, logProbabilities);
        int token;
        if (temperature == 0.0) {
            token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        } else {
            std::vector<double> weights(logits.size());
            for (std::size_t i = 0; i < logits.size(); ++i)
                weights[i] = logits[i] == minusInfinity ? 0.0 : std::exp(double(logProbabilities[i]) / temperature);
            token = int(std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(random));
        }
        sum += logProbabilities[std::size_t(token)];
        if (token == tokenizer.endOfText)
            break;
        result.tokens.push_back(token);
        logits = model.decode(state, std::span(&token, 1));
    }
    result.averageLogProbability = sum / double(result.tokens.size() + 1);
    result.compressionRatio = compressionRatio(result.tokens);
    return result;
}

std::vector<WordTiming::Word> WhisperRecognizer::timeWords(std::span<const float> encoded,
                                                           const std::vector<int> &textTokens,
                                                           std::size_t audioFrames) const
{
    if (textTokens.empty())
        return {};
    // The text once more, without timestamps, as the alignment heads were
    // chosen to follow it.
    std::vector<int> sequence = prompt;
    sequence.push_back(tokenizer.noTimestamps);
    const std::size_t prefix = prompt.size();
    sequence.insert(sequence.end(), textTokens.begin(), textTokens.end());
    sequence.push_back(tokenizer.endOfText);
    if (sequence.size() > model.dimensions().textContext)
        return {};
    WhisperModel::DecoderState state = model.start(encoded);
    std::vector<std::vector<float>> scores;
    model.decode(state, sequence, &tokenizer.alignmentHeads, &scores);
    return WordTiming::align(scores, model.dimensions().audioContext, prefix, textTokens, audioFrames, tokenizer);
}

void WhisperRecognizer::recognise(std::span<const float> samples,
                                  const std::function<void(const std::vector<WordTiming::Word> &)> &deliver)
{
    LogMelSpectrogram spectrogram(model.dimensions().mels);
    spectrogram.compute(samples);
    const std::size_t contentFrames = spectrogram.frames() - windowFrames;
    const std::vector<float> levels = frameLevels(samples);
    const float loudest = levels.empty() ? silenceLevel : *std::max_element(levels.begin(), levels.end());
    const float audibleLevel = std::max(silenceLevel, loudest - 30.0f);
    const int begin = tokenizer.timestampBegin;
    std::vector<float> window(spectrogram.mels() * windowFrames);
    std::size_t seek = 0;
    while (seek < contentFrames) {
        const std::size_t segmentFrames = std::min(windowFrames, contentFrames - seek);
        const double offset = double(seek) / framesPerSecond;
        if (!audible(levels, seek, seek + segmentFrames)) {
            seek += segmentFrames;
            continue;
        }
        for (std::size_t m = 0; m < spectrogram.mels(); ++m)
            for (std::size_t f = 0; f < windowFrames; ++f)
                window[m * windowFrames + f] = f < segmentFrames ? spectrogram.at(m, seek + f)
                                                                 : spectrogram.at(m, contentFrames + f % windowFrames);
        const std::vector<float> encoded = model.encode(window);
        WhisperModel::DecoderState state = model.start(encoded);

        Decoded decoded;
        for (const double temperature : temperatures) {
            decoded = decode(state, temperature);
            const bool silent = decoded.noSpeechProbability > noSpeechLimit
                                && decoded.averageLogProbability < logProbabilityLimit;
            if (silent || (decoded.compressionRatio <= compressionRatioLimit
                           && decoded.averageLogProbability >= logProbabilityLimit))
                break;
        }
        if (decoded.noSpeechProbability > noSpeechLimit && decoded.averageLogProbability < logProbabilityLimit) {
            seek += segmentFrames;
            continue;
        }

        // Segments end at each pair of timestamps; a window that ends on a
        // single timestamp was complete.
        const std::vector<int> &tokens = decoded.tokens;
        const bool endsOnSingleTimestamp = tokens.size() >= 2 && tokens.back() >= begin
                                           && tokens[tokens.size() - 2] < begin;
        std::size_t consumed = segmentFrames;
        std::size_t lastCut = 0;
        for (std::size_t i = 1; i < tokens.size(); ++i)
            if (tokens[i - 1] >= begin && tokens[i] >= begin)
                lastCut = i;
        if (lastCut > 0 && !endsOnSingleTimestamp)
            consumed = std::size_t(tokens[lastCut - 1] - begin) * 2;
        const std::size_t textEnd = lastCut > 0 && !endsOnSingleTimestamp ? lastCut : tokens.size();
        std::vector<int> textTokens;
        for (std::size_t i = 0; i < textEnd; ++i)
            if (tokenizer.isText(tokens[i]))
                textTokens.push_back(tokens[i]);

        std::vector<WordTiming::Word> words = timeWords(encoded, textTokens, segmentFrames / 2);
        for (WordTiming::Word &word : words) {
            word.start += offset;
            word.end += offset;
        }
        if (!endsOnSingleTimestamp && lastCut > 0 && !words.empty() && words.back().end > offset)
            consumed = std::size_t(std::lround((words.back().end - offset) * framesPerSecond));
        std::erase_if(words, [&](const WordTiming::Word &word) {
            return !audible(levels, std::size_t(std::max(0.0, word.start * framesPerSecond)),
                            std::size_t(std::ceil(word.end * framesPerSecond)) + 1);
        });
        WordTiming::snapToOnsets(words, levels, audibleLevel);
        if (!words.empty())
            deliver(words);
        seek += std::max<std::size_t>(consumed, 1);
    }
}
