#include "whisper/WhisperRecognizer.h"

#include "whisper/LogMelSpectrogram.h"
#include "whisper/RepetitionCheck.h"
#include "whisper/TokenSearch.h"
#include "whisper/VoiceGate.h"
#include "whisper/WindowHypotheses.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr std::size_t windowFrames = 3000; // 30 s of mel frames
constexpr double framesPerSecond = 100.0;
constexpr std::size_t maximumTokens = 224;
// The text of the windows before, at most half the text context.
constexpr std::size_t maximumPrompt = 223;
constexpr double temperatures[] = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
constexpr std::size_t beams = 5;
constexpr double patience = 1.0;
constexpr std::size_t samplesPerTemperature = 5;
// Text sampled this hot is no prompt for the next window.
constexpr double promptResetTemperature = 0.5;
constexpr double compressionRatioLimit = 2.4;
constexpr double logProbabilityLimit = -1.0;
constexpr double noSpeechLimit = 0.6;
// A window opens with the words of the window before when its first
// this many text tokens are there in the same order.
constexpr std::size_t echoRun = 5;
// How much less sure of its tokens (mean log probability) a window heard
// without the prompt may be than with it, and still be taken for having
// heard what the prompted one left out: whisper-tiny, alone, hears more
// words but wrong ones (-0.87 and -0.96 against -0.19 and -0.32 with the
// prompt), whisper-small the line it had left out (-0.44 against -0.16).
constexpr double promptlessDoubt = 0.5;
// How much audio (in mel frames) a window's segments may claim after their
// last word before the next window starts at that word's end instead.
constexpr std::size_t unclaimedMargin = 100;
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

double probabilityOf(const std::vector<float> &logits, int token)
{
    const float top = *std::max_element(logits.begin(), logits.end());
    double sum = 0.0;
    for (const float value : logits)
        sum += std::exp(double(value - top));
    return std::exp(double(logits[std::size_t(token)] - top)) / sum;
}

} // namespace

WhisperRecognizer::WhisperRecognizer(const WhisperModel &model, const WhisperTokenizer &tokenizer, int languageToken)
    : model(model)
    , tokenizer(tokenizer)
    , rules(tokenizer)
    , startSequence{tokenizer.startOfTranscript, languageToken, tokenizer.transcribe}
{
}

WhisperRecognizer::Segments WhisperRecognizer::segments(std::span<const int> tokens, int timestampBegin,
                                                        std::size_t windowFrames, bool lastWindow)
{
    const auto isTimestamp = [&](std::size_t i) { return tokens[i] >= timestampBegin; };
    const std::size_t n = tokens.size();
    const bool endsOnSingleTimestamp = n >= 2 && isTimestamp(n - 1) && !isTimestamp(n - 2);
    // A pair of timestamps ends one segment and starts the next.
    std::size_t lastCut = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (isTimestamp(i - 1) && isTimestamp(i))
            lastCut = i;
    const auto framesAt = [&](std::size_t i) {
        return std::min(windowFrames, std::size_t(tokens[i] - timestampBegin) * 2);
    };

    Segments result;
    if (endsOnSingleTimestamp) {
        // Every segment is closed and the model heard nothing after the
        // last. Past the end of it, a window that ends before the track
        // does may still hold the start of a line it did not hear out.
        result.tokens.assign(tokens.begin(), tokens.end());
        result.frames = lastWindow ? windowFrames : framesAt(n - 1);
    } else if (lastCut > 0) {
        // The segment after the last pair was cut off by the window's end
        // (or by the length limit): the next window starts where it does.
        result.tokens.assign(tokens.begin(), tokens.begin() + std::ptrdiff_t(lastCut));
        result.frames = framesAt(lastCut - 1);
    } else {
        result.tokens.assign(tokens.begin(), tokens.end());
        result.frames = windowFrames;
    }
    result.frames = std::max<std::size_t>(result.frames, 1);
    return result;
}

bool WhisperRecognizer::leavesOutSpeech(const Segments &prompted, const Segments &unprompted, int endOfText,
                                        std::size_t margin)
{
    const auto text = [&](const Segments &cut) {
        return double(std::count_if(cut.tokens.begin(), cut.tokens.end(),
                                    [&](int token) { return token >= 0 && token < endOfText; }));
    };
    const double alone = text(unprompted) * double(prompted.frames) / double(std::max<std::size_t>(unprompted.frames, 1));
    return alone >= text(prompted) + double(margin);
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
    if (compress2(packed.data(), &size, reinterpret_cast<const Bytef *>(text.data()), uLong(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK
        || size == 0)
        return 0.0;
    return double(text.size()) / double(size);
}

WhisperRecognizer::Decoded WhisperRecognizer::decode(const WhisperModel::DecoderState &prompted,
                                                     const std::vector<float> &promptLogits, double temperature,
                                                     std::size_t room, std::span<const int> before)
{
    const TokenSearch search([this](std::span<float> logits, std::span<const int> sampled) { rules.apply(logits, sampled); },
                             tokenizer.endOfText, room);
    WindowHypotheses hypotheses(model, prompted, promptLogits);
    const std::vector<TokenSearch::Sequence> sequences
        = temperature == 0.0 ? search.beamSearch(hypotheses, beams, patience)
                             : search.sample(hypotheses, samplesPerTemperature, temperature, random);
    const TokenSearch::Sequence &best = TokenSearch::best(sequences);
    Decoded result;
    result.tokens = best.tokens;
    result.temperature = temperature;
    result.averageLogProbability = best.logProbability / double(best.tokens.size() + 1);
    result.compressionRatio = compressionRatio(best.tokens);
    result.repeats = result.compressionRatio > compressionRatioLimit
                     || RepetitionCheck::loopsAfter(textOf(before), textOf(best.tokens));
    return result;
}

std::vector<WordTiming::Word> WhisperRecognizer::timeWords(const WhisperModel::DecoderState &window,
                                                           const std::vector<int> &textTokens,
                                                           std::size_t audioFrames) const
{
    if (textTokens.empty())
        return {};
    // The text once more, without timestamps or a prompt, as the alignment
    // heads were chosen to follow it.
    // The row of each text token is the position before it, whose query
    // is looking for it.
    std::vector<int> sequence = startSequence;
    const std::size_t prefix = sequence.size();
    sequence.push_back(tokenizer.noTimestamps);
    sequence.insert(sequence.end(), textTokens.begin(), textTokens.end());
    sequence.push_back(tokenizer.endOfText);
    if (sequence.size() > model.dimensions().textContext)
        return {};
    WhisperModel::DecoderState state = model.restart(window);
    std::vector<std::vector<float>> scores;
    model.decode(state, sequence, &tokenizer.alignmentHeads, &scores);
    return WordTiming::align(scores, model.dimensions().audioContext, prefix, textTokens, audioFrames, tokenizer);
}

WhisperRecognizer::Decoded WhisperRecognizer::transcribe(const WhisperModel::DecoderState &window,
                                                         std::span<const int> heard, std::span<const int> before)
{
    // The text heard so far goes first, so that the window goes on in its
    // words and spelling; the model's belief that there is no speech is
    // read right after the start of transcript.
    std::vector<int> prompt;
    if (!heard.empty()) {
        prompt.push_back(tokenizer.startOfPrevious);
        prompt.insert(prompt.end(), heard.end() - std::ptrdiff_t(std::min(heard.size(), maximumPrompt)), heard.end());
    }
    prompt.push_back(startSequence.front());
    WhisperModel::DecoderState state = model.restart(window);
    const double noSpeechProbability = probabilityOf(model.decode(state, prompt), tokenizer.noSpeech);
    const std::vector<float> promptLogits = model.decode(state, std::span(startSequence).subspan(1));
    const std::size_t room = std::min(maximumTokens, model.dimensions().textContext - state.length - 1);

    // When no temperature gives text that passes, the surest of those that
    // do not repeat themselves stands (of all, when every one does): the
    // hottest is the likeliest to have wandered off the audio. It keeps the
    // last temperature, so that it is no prompt for the next window.
    std::optional<Decoded> surest;
    const auto repeats = [](const Decoded &decoded) { return decoded.repeats; };
    for (const double temperature : temperatures) {
        Decoded decoded = decode(state, promptLogits, temperature, room, before);
        decoded.silent = noSpeechProbability > noSpeechLimit && decoded.averageLogProbability < logProbabilityLimit;
        if (decoded.silent || (!repeats(decoded) && decoded.averageLogProbability >= logProbabilityLimit))
            return decoded;
        if (!surest || (repeats(*surest) && !repeats(decoded))
            || (repeats(*surest) == repeats(decoded) && decoded.averageLogProbability > surest->averageLogProbability))
            surest = std::move(decoded);
    }
    surest->temperature = temperatures[std::size(temperatures) - 1];
    surest->unsure = true;
    return *surest;
}

std::vector<int> WhisperRecognizer::textOf(std::span<const int> tokens) const
{
    std::vector<int> text;
    for (const int token : tokens)
        if (tokenizer.isText(token))
            text.push_back(token);
    return text;
}

bool WhisperRecognizer::echoes(std::span<const int> tokens, std::span<const int> before) const
{
    std::vector<int> opening, earlier;
    for (const int token : tokens)
        if (tokenizer.isText(token) && opening.size() < echoRun)
            opening.push_back(token);
    for (const int token : before)
        if (tokenizer.isText(token))
            earlier.push_back(token);
    return opening.size() == echoRun
           && std::search(earlier.begin(), earlier.end(), opening.begin(), opening.end()) != earlier.end();
}

WhisperRecognizer::Decoded WhisperRecognizer::heardAgain(const WhisperModel::DecoderState &window, Decoded prompted,
                                                         std::span<const int> prompt,
                                                         std::span<const int> previousWindow, std::size_t segmentFrames,
                                                         bool lastWindow, bool &promptReset)
{
    promptReset = false;
    // No speech heard is no text, whatever the window would say alone.
    if (prompt.empty() || prompted.silent)
        return prompted;
    std::optional<Decoded> alone;
    const auto heardAlone = [&]() -> const Decoded & {
        if (!alone)
            alone = transcribe(window, {}, previousWindow);
        return *alone;
    };
    // The prompt can hold the model in a loop: with it, no temperature
    // gives text that passes (whisper-tiny repeats itself at all but the
    // hottest, which mishears what is sung), without it one does.
    if (prompted.unsure && !heardAlone().unsure) {
        promptReset = true;
        return *alone;
    }
    // A model can take the prompt for the audio and go on with the words
    // before instead of those sung now (whisper-tiny does): when the window
    // opens with words of the window before and, heard alone, it opens
    // otherwise, that stands.
    if (echoes(prompted.tokens, previousWindow)) {
        promptReset = !echoes(heardAlone().tokens, previousWindow);
        return promptReset ? *alone : prompted;
    }
    // Or it opens with a line of the prompt sung later in the window and
    // leaves out what is sung first (whisper-small does, in a window that
    // starts where the one before closed early, on a held note): the window
    // heard alone, nearly as sure of its words, then holds more of them in
    // the same audio. (A line sung again, as a chorus is, holds as many
    // either way.) Its words stand, and the prompt goes on with them: heard
    // without one from there on, whisper-tiny mishears more.
    if (!echoes(prompted.tokens, prompt))
        return prompted;
    const Decoded &unprompted = heardAlone();
    const bool leftOut = !unprompted.silent
                         && unprompted.averageLogProbability >= prompted.averageLogProbability - promptlessDoubt
                         && leavesOutSpeech(segments(prompted.tokens, tokenizer.timestampBegin, segmentFrames, lastWindow),
                                            segments(unprompted.tokens, tokenizer.timestampBegin, segmentFrames, lastWindow),
                                            tokenizer.endOfText, echoRun);
    return leftOut ? unprompted : prompted;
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
    // The onset step that suits the model's alignment heads: the smallest
    // model's (whisper-tiny, 384 wide) place starts near the voice but span
    // into the next word, the larger ones' start early within a span that
    // ends near the next word (measured on sung words: bench/README.md).
    const bool startsNearVoice = model.dimensions().width <= 384;
    // The gate's frames: widened by a second, what the model hears; by
    // 0.3 s, where words may be; and unwidened, where the voice is. (A
    // model of 128 mel rows has its gate's 80 rows made for it.)
    const std::vector<float> measure = VoiceGate::measure(spectrogram, samples, contentFrames);
    const auto gate = [&](std::size_t widening) { return VoiceGate::voiced(measure, widening); };
    const std::vector<bool> voiced = gate(VoiceGate::hearingWidening);
    const std::vector<bool> nearVoice = gate(VoiceGate::wordWidening);
    const std::vector<bool> onVoice = gate(0);
    // A word with no voice in it is dropped. (The onsets are the track's
    // own: where the gate's edge cuts the music off, the level would rise
    // there and draw the words' starts to it.)
    std::vector<float> voiceLevels = levels;
    for (std::size_t f = 0; f < voiceLevels.size(); ++f)
        if (f >= nearVoice.size() || !nearVoice[f])
            voiceLevels[f] = std::min(voiceLevels[f], silenceLevel - 1.0f);
    // The first frame from `from` on (before `to`) flagged in `gate`, or `to`.
    const auto voiceAt = [](const std::vector<bool> &gate, std::size_t from, std::size_t to) {
        to = std::min(to, gate.size());
        return std::size_t(std::find(gate.begin() + std::ptrdiff_t(std::min(from, to)), gate.begin() + std::ptrdiff_t(to), true)
                           - gate.begin());
    };
    std::vector<float> window(spectrogram.mels() * windowFrames);
    std::vector<int> heard; // the segments' tokens since the prompt was last reset
    std::vector<int> previousWindow;
    double lastEnd = 0.0;   // of the words delivered
    std::size_t seek = 0;
    while (seek < contentFrames) {
        // Music without a voice is not heard at all: the window starts
        // where the voice does.
        seek = voiceAt(voiced, seek, contentFrames);
        if (seek >= contentFrames)
            break;
        const std::size_t segmentFrames = std::min(windowFrames, contentFrames - seek);
        const bool lastWindow = seek + segmentFrames >= contentFrames;
        const double offset = double(seek) / framesPerSecond;
        if (!audible(levels, seek, seek + segmentFrames)) {
            seek += segmentFrames;
            continue;
        }
        for (std::size_t m = 0; m < spectrogram.mels(); ++m)
            for (std::size_t f = 0; f < windowFrames; ++f)
                // and inside the window the music between verses is heard
                // as the silence after the track, where the models hear
                // nothing: on the accompaniment they go on singing the
                // verse before, or thank the listener.
                window[m * windowFrames + f] = f < segmentFrames && voiced[seek + f]
                                                   ? spectrogram.at(m, seek + f)
                                                   : spectrogram.at(m, contentFrames + f % windowFrames);
        const std::vector<float> encoded = model.encode(window);
        WhisperModel::DecoderState state = model.start(encoded);

        // A window whose prompt may have led it astray is heard again
        // without it; when that stands, the prompt may start over from it.
        bool promptReset = false;
        const std::span<const int> prompt = std::span(heard).last(std::min(heard.size(), maximumPrompt));
        Decoded decoded = heardAgain(state, transcribe(state, heard, previousWindow), prompt, previousWindow, segmentFrames, lastWindow,
                                     promptReset);
        if (decoded.silent) {
            seek += segmentFrames;
            continue;
        }

        Segments cut = segments(decoded.tokens, tokenizer.timestampBegin, segmentFrames, lastWindow);
        std::vector<int> textTokens;
        for (const int token : cut.tokens)
            if (tokenizer.isText(token))
                textTokens.push_back(token);
        std::vector<WordTiming::Word> words = timeWords(state, textTokens, segmentFrames / 2);
        // A segment's closing timestamp can claim seconds of audio after
        // its last word, where the next line has begun unheard: the window
        // then ends where the alignment puts the words' end. (At the end of
        // the track what follows the last word is the note dying away,
        // which the models hear as "thank you".)
        if (!words.empty() && !lastWindow) {
            const auto spoken = std::size_t(std::lround(words.back().end * framesPerSecond));
            if (spoken >= unclaimedMargin && spoken + unclaimedMargin < cut.frames)
                cut.frames = spoken;
        }
        // The words belong to the audio their segments cover.
        const double covered = offset + double(cut.frames) / framesPerSecond;
        for (WordTiming::Word &word : words) {
            word.start = std::min(word.start + offset, covered);
            word.end = std::min(word.end + offset, covered);
        }
        std::erase_if(words, [&](const WordTiming::Word &word) {
            return !audible(voiceLevels, std::size_t(std::max(0.0, word.start * framesPerSecond)),
                            std::size_t(std::ceil(word.end * framesPerSecond)) + 1);
        });
        if (startsNearVoice)
            WordTiming::assignOnsets(words, levels, audibleLevel);
        else
            WordTiming::snapToOnsets(words, levels, audibleLevel);
        // Nor does the onset step move them past it, or into the music.
        for (WordTiming::Word &word : words) {
            word.start = std::min(word.start, covered);
            word.end = std::min(word.end, covered);
        }
        // A window that wrote words where the gate hears only music is no
        // prompt for the next: the models write there the lines before
        // again, or the stock phrases of a video's end, and with that text
        // as the prompt the next window goes on with it.
        const bool wroteOverMusic = VoiceGate::startOnVoice(words, onVoice) > 0;
        WordTiming::separate(words, lastEnd);
        if (!words.empty()) {
            lastEnd = words.back().end;
            deliver(words);
        }

        if (promptReset)
            heard.clear();
        heard.insert(heard.end(), cut.tokens.begin(), cut.tokens.end());
        previousWindow = cut.tokens;
        if (decoded.temperature > promptResetTemperature || wroteOverMusic)
            heard.clear();
        seek += cut.frames;
    }
}
