// How the Whisper engine chooses a window's tokens: beam search against
// taking the likeliest token each step, the ranking of finished sequences,
// the length limit, where the next window starts, and the hypotheses a
// search keeps, decoded together by a small model of random weights and
// compared with each decoded alone.

#include "whisper/TokenSearch.h"
#include "whisper/WhisperRecognizer.h"
#include "whisper/WhisperModel.h"
#include "whisper/WindowHypotheses.h"

#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>

namespace {

// A logit of minus infinity becomes a probability of zero, so it stands both for a masked token
// and for a table entry of 0.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
// Token numbers from here on are times, in steps of 0.02 s: 1000 is 0 s and 1500 is 10 s. The word
// tokens in the segment tests have to stay below it.
constexpr int timestampBegin = 1000;

// A language model given as a table: the probabilities of the next token
// after a prefix. Tokens 0..2 are words, 3 ends the text; a prefix not in
// the table ends almost surely.
enum : int { A = 0, B = 1, C = 2, End = 3, vocabularySize = 4 };
using Table = std::map<std::vector<int>, std::vector<double>>;

// Stands in for the decoder so that a search's outcome can be worked out by hand. It holds one
// prefix per live hypothesis and one row of four log probabilities for each, in the same order. A
// search reads the rows, picks continuations and calls extend, which replaces both; the table
// itself stays as it was given.
class ScriptedModel : public TokenSearch::Model
{
public:
    // Starts from a single empty prefix, the state before any token is chosen, and fills its row
    // at once because a search reads logits before it first extends.
    explicit ScriptedModel(Table table)
        : table(std::move(table))
        , prefixes(1)
    {
        fill();
    }

    // The span is writable, so rules can mask tokens in the rows themselves. It views the model's
    // own storage, which extend rebuilds, so a span taken before that call must not be used after
    // it.
    std::span<float> logits() override { return rows; }
    std::size_t vocabulary() const override { return vocabularySize; }
    // Hypothesis i of the new set is old hypothesis parents[i] with tokens[i] added. A parent may
    // be named several times or not at all: with prefixes {A} and {B}, parents {1, 1} and tokens
    // {A, B} give {B, A} and {B, B}, and {A} is gone.
    void extend(std::span<const std::size_t> parents, std::span<const int> tokens) override
    {
        // Built beside the old list, since several children may still have to read the same
        // parent.
        std::vector<std::vector<int>> next;
        for (std::size_t i = 0; i < parents.size(); ++i) {
            next.push_back(prefixes.at(parents[i]));
            next.back().push_back(tokens[i]);
        }
        prefixes = std::move(next);
        ++steps;
        fill();
    }

    // Reads the table rather than the current rows, so it works for any prefix even after a search
    // has moved on, and masks written into the rows do not affect it.
    double logProbability(const std::vector<int> &prefix, int token) const
    {
        return std::log(probabilities(prefix)[std::size_t(token)]);
    }

    // Counts the extend calls, which shows how early a search stopped.
    int steps = 0;

private:
    std::vector<double> probabilities(const std::vector<int> &prefix) const
    {
        const auto found = table.find(prefix);
        // The fallback still leaves each word a chance of 0.001, so a search that goes on past the
        // table finds continuations instead of a row of zeros.
        return found != table.end() ? found->second : std::vector<double>{0.001, 0.001, 0.001, 0.997};
    }

    void fill()
    {
        rows.clear();
        // The rows lie end to end in the order of the prefixes: token t of hypothesis i is at i *
        // 4 + t.
        for (const std::vector<int> &prefix : prefixes)
            for (const double p : probabilities(prefix))
                rows.push_back(p > 0 ? float(std::log(p)) : minusInfinity);
    }

    Table table;
    std::vector<std::vector<int>> prefixes;
    std::vector<float> rows;
};

// A first word that looks likelier but leads nowhere sure: A beats B at
// the first step, yet B B is the likelier text per token.
const Table gardenPath{
    {{}, {0.45, 0.40, 0.15, 0.0}},
    {{A}, {0.3, 0.3, 0.3, 0.1}},
    {{B}, {0.0, 0.9, 0.0, 0.1}},
    {{A, A}, {0.003, 0.003, 0.004, 0.99}},
    {{A, B}, {0.003, 0.003, 0.004, 0.99}},
    {{A, C}, {0.003, 0.003, 0.004, 0.99}},
    {{B, B}, {0.003, 0.003, 0.004, 0.99}},
};

// For the tests that look at the search alone: it leaves the logits as the model gave them.
const TokenSearch::Rules noRules = [](std::span<float>, std::span<const int>) {};

using Sequences = std::vector<TokenSearch::Sequence>;

// A Whisper network of the real shape but few, random weights, written as
// config.json and model.safetensors.
void writeRandomModel(const QString &folder, std::size_t width, std::size_t vocabulary, std::size_t textContext)
{
    // The width has to divide evenly between the two attention heads set below. The 1500 audio
    // positions also fix the size of the encoder output that the hypotheses test makes up.
    const std::size_t mels = 80, feedForward = 2 * width, audioContext = 1500;
    nlohmann::json config{{"num_mel_bins", mels},        {"d_model", width},
                          {"encoder_layers", 1},         {"decoder_layers", 2},
                          {"encoder_attention_heads", 2}, {"decoder_attention_heads", 2},
                          {"encoder_ffn_dim", feedForward}, {"decoder_ffn_dim", feedForward},
                          {"vocab_size", vocabulary},    {"max_source_positions", audioContext},
                          {"max_target_positions", textContext}};
    // The temporary stream closes at the end of the statement, so the config is complete on disk
    // before the weights are written.
    std::ofstream(folder.toStdString() + "/config.json") << config.dump();

    // A list rather than a map: the order in which tensors are added here is the order of their
    // data in the file, which the offsets below depend on.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> tensors;
    const auto add = [&](const std::string &name, std::vector<std::size_t> shape) { tensors.emplace_back(name, shape); };
    const auto norm = [&](const std::string &name) {
        add(name + ".weight", {width});
        add(name + ".bias", {width});
    };
    const auto attention = [&](const std::string &name) {
        for (const char *projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            add(name + "." + projection + ".weight", {width, width});
            // Whisper's key projections have no bias, unlike the query, value and output ones.
            if (std::string(projection) != "k_proj")
                add(name + "." + projection + ".bias", {width});
        }
    };
    const auto layer = [&](const std::string &name, bool decoder) {
        norm(name + ".self_attn_layer_norm");
        attention(name + ".self_attn");
        // Only decoder layers attend to the audio, so only they get the second attention block and
        // its norm.
        if (decoder) {
            norm(name + ".encoder_attn_layer_norm");
            attention(name + ".encoder_attn");
        }
        norm(name + ".final_layer_norm");
        add(name + ".fc1.weight", {feedForward, width});
        add(name + ".fc1.bias", {feedForward});
        add(name + ".fc2.weight", {width, feedForward});
        add(name + ".fc2.bias", {width});
    };
    // Convolution weights are shaped output channels, input channels, kernel width: the first
    // takes the 80 mel bands to the model's width.
    add("model.encoder.conv1.weight", {width, mels, 3});
    add("model.encoder.conv1.bias", {width});
    add("model.encoder.conv2.weight", {width, width, 3});
    add("model.encoder.conv2.bias", {width});
    add("model.encoder.embed_positions.weight", {audioContext, width});
    layer("model.encoder.layers.0", false);
    norm("model.encoder.layer_norm");
    // Whisper uses this matrix twice, to embed tokens and to turn the decoder's output into
    // logits, so no separate output projection is written.
    add("model.decoder.embed_tokens.weight", {vocabulary, width});
    add("model.decoder.embed_positions.weight", {textContext, width});
    layer("model.decoder.layers.0", true);
    layer("model.decoder.layers.1", true);
    norm("model.decoder.layer_norm");

    // The fixed seed gives the same weights on each run with the same standard library; the normal
    // distribution's exact values may differ between libraries.
    std::mt19937 random(5);
    std::normal_distribution<float> weight(0.0f, 0.3f);
    nlohmann::json header = nlohmann::json::object();
    std::vector<float> data;
    for (const auto &[name, shape] : tensors) {
        std::size_t count = 1;
        for (const std::size_t size : shape)
            count *= size;
        // Offsets are in bytes from the start of the data block, while data counts floats of four
        // bytes. At width 64 the first tensor has 64 * 80 * 3 = 15360 values and spans 0 to 61440,
        // and the next begins at 61440. The entry has to be made before the values are appended,
        // as data.size() is the tensor's start.
        header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {data.size() * 4, (data.size() + count) * 4}}};
        // Layer norm gains stay close to one, as in a trained network, so that the norms pass
        // their input on; the other weights spread around zero.
        for (std::size_t i = 0; i < count; ++i)
            data.push_back(name.ends_with("norm.weight") ? 1.0f + weight(random) * 0.1f : weight(random));
    }
    std::string text = header.dump();
    // Pads the header with spaces, which JSON ignores, to a multiple of eight bytes, so that the
    // floats after it start aligned: 13 bytes become 16, and 16 stay 16.
    text.resize((text.size() + 7) / 8 * 8, ' ');
    std::ofstream out(folder.toStdString() + "/model.safetensors", std::ios::binary);
    // Taken after the padding, since the reader finds the data block by adding this length to the
    // eight bytes that hold it.
    const std::uint64_t length = text.size();
    out.write(reinterpret_cast<const char *>(&length), 8);
    out.write(text.data(), std::streamsize(text.size()));
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size() * 4));
}

} // namespace

// Test data columns travel as QVariant, which needs these types declared to Qt; the macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Sequences)
Q_DECLARE_METATYPE(std::vector<int>)

class TokenSearchTest : public QObject
{
    Q_OBJECT

private slots:
    // Greedy takes A at 0.45, then A again among three words tied at 0.3, and ends with 0.45 * 0.3
    // * 0.99 = 0.134. Two beams keep B alive at 0.40, and B B ends with 0.40 * 0.9 * 0.99 = 0.356.
    void beamSearchFindsWhatGreedyMisses()
    {
        ScriptedModel greedyModel(gardenPath);
        const TokenSearch search(noRules, End, 10);
        std::mt19937 random(1);
        // One sequence at temperature 0 is the greedy choice, so the random generator's seed does
        // not matter to the result.
        const Sequences greedy = search.sample(greedyModel, 1, 0.0, random);
        QCOMPARE(greedy.size(), std::size_t(1));
        QCOMPARE(greedy[0].tokens, (std::vector<int>{A, A}));
        // The end of text's own probability counts.
        QCOMPARE_LT(std::abs(greedy[0].logProbability - std::log(0.45 * 0.3 * 0.99)), 1e-5);

        ScriptedModel beamModel(gardenPath);
        const Sequences finished = search.beamSearch(beamModel, 2, 1.0);
        QCOMPARE(finished.size(), std::size_t(2));
        // A reference into finished, which therefore has to outlive it.
        const TokenSearch::Sequence &best = TokenSearch::best(finished);
        QCOMPARE(best.tokens, (std::vector<int>{B, B}));
        QCOMPARE_LT(std::abs(best.logProbability - std::log(0.40 * 0.9 * 0.99)), 1e-5);
        // It stops once enough have finished, not at the length limit.
        QCOMPARE(beamModel.steps, 2);
    }

    // What may not be said is never said: with B masked at the first step
    // the beams go through A.
    void rulesMaskTokens()
    {
        // The rule sees the tokens sampled so far for the row it is given, so it can mask B as the
        // first word and still allow it later, as in A B.
        const TokenSearch search(
            [](std::span<float> logits, std::span<const int> sampled) {
                if (sampled.empty())
                    logits[B] = minusInfinity;
            },
            End, 10);
        ScriptedModel model(gardenPath);
        // Without the rule B B would win here, so a search that skipped the mask would show B in
        // front. The beams start from A and C instead.
        const Sequences finished = search.beamSearch(model, 2, 1.0);
        for (const TokenSearch::Sequence &sequence : finished)
            QVERIFY(!sequence.tokens.empty() && sequence.tokens.front() != B);
        std::mt19937 random(3);
        ScriptedModel sampled(gardenPath);
        // Sampling has to obey the same rule: at temperature 1 an unmasked B would be drawn first
        // with a chance of 0.40.
        for (const TokenSearch::Sequence &sequence : search.sample(sampled, 5, 1.0, random))
            QVERIFY(!sequence.tokens.empty() && sequence.tokens.front() != B);
    }

    // Sampled sequences are the model's own: each one's log probability
    // is the sum over the tokens it took, the end included.
    void samplesAddUpTheirTokens()
    {
        ScriptedModel model(gardenPath);
        const TokenSearch search(noRules, End, 10);
        std::mt19937 random(11);
        const Sequences samples = search.sample(model, 5, 1.0, random);
        QCOMPARE(samples.size(), std::size_t(5));
        for (const TokenSearch::Sequence &sequence : samples) {
            // Recomputed from the table at temperature 1. Adding the end's share assumes that each
            // sample ended by itself before the limit of 10 tokens, which is all but certain as
            // the end has a chance of at least 0.99 from the third token on.
            double sum = 0.0;
            std::vector<int> prefix;
            for (const int token : sequence.tokens) {
                sum += model.logProbability(prefix, token);
                prefix.push_back(token);
            }
            sum += model.logProbability(prefix, End);
            QCOMPARE_LT(std::abs(sequence.logProbability - sum), 1e-4);
        }
    }

    // Sampling follows the model's distribution sharpened by the
    // temperature: over many one-token samples each token comes up about
    // as often as p^(1/T) / sum p^(1/T) says, and a masked one never.
    void samplesFollowTheTemperature_data()
    {
        QTest::addColumn<double>("temperature");
        QTest::newRow("1.0") << 1.0;
        QTest::newRow("0.5") << 0.5;
        QTest::newRow("0.2") << 0.2;
    }

    // At temperature 0.5 the exponent is 2: A, B and the end weigh 0.25, 0.09 and 0.0225, so A
    // should come up in 0.25 / 0.3625 = 69% of the draws. C is left out of the total because a
    // masked token has no weight.
    void samplesFollowTheTemperature()
    {
        QFETCH(double, temperature);
        const std::vector<double> p{0.5, 0.3, 0.05, 0.15};
        // A limit of one token makes each sample a single draw: it holds one word, or is empty
        // when the end was drawn.
        const TokenSearch search(
            [](std::span<float> logits, std::span<const int>) { logits[C] = minusInfinity; }, End, 1);
        ScriptedModel model(Table{{{}, p}});
        std::mt19937 random(7);
        constexpr std::size_t draws = 40000;
        const Sequences samples = search.sample(model, draws, temperature, random);
        std::vector<double> seen(vocabularySize, 0.0);
        for (const TokenSearch::Sequence &sequence : samples)
            seen[sequence.tokens.empty() ? std::size_t(End) : std::size_t(sequence.tokens.front())] += 1.0;
        QCOMPARE(seen[C], 0.0);
        double total = 0.0;
        for (const int token : {A, B, End})
            total += std::pow(p[std::size_t(token)], 1.0 / temperature);
        for (const int token : {A, B, End}) {
            const double expected = std::pow(p[std::size_t(token)], 1.0 / temperature) / total;
            // Five standard deviations of a count of 40,000 draws.
            const double spread = 5.0 * std::sqrt(expected * (1.0 - expected) / double(draws));
            QVERIFY2(std::abs(seen[std::size_t(token)] / double(draws) - expected) < spread,
                     qPrintable(QString("token %1: %2 against %3").arg(token).arg(seen[std::size_t(token)] / draws).arg(expected)));
        }
    }

    // Patience lets more sequences finish before the search ends.
    void patienceWaitsForMoreFinishedSequences()
    {
        const TokenSearch search(noRules, End, 10);
        ScriptedModel patient(gardenPath);
        // Width 2 times patience 2 asks for four finished sequences. B B and a text through A end
        // first, at the third step; the other two are longer ones whose prefixes are not in the
        // table and so end with 0.997.
        const Sequences finished = search.beamSearch(patient, 2, 2.0);
        QCOMPARE(finished.size(), std::size_t(4));
        // The extra sequences are longer and far less likely per token, so waiting for them leaves
        // the winner unchanged.
        QCOMPARE(TokenSearch::best(finished).tokens, (std::vector<int>{B, B}));
    }

    // At the length limit nothing has ended: the likeliest unfinished
    // beams stand in, as long as the limit.
    void lengthLimitKeepsTheLikeliestBeams()
    {
        // The end has probability 0 after each prefix the search can extend here, so only the
        // limit of two tokens can stop it.
        const Table endless{{{}, {0.5, 0.3, 0.2, 0.0}}, {{A}, {0.5, 0.3, 0.2, 0.0}}, {{B}, {0.5, 0.3, 0.2, 0.0}},
                            {{C}, {0.5, 0.3, 0.2, 0.0}}};
        const TokenSearch search(noRules, End, 2);
        ScriptedModel model(endless);
        // The best pairs are A A with 0.25, then A B and B A with 0.15 each. Because of that tie
        // only the first is compared by its tokens, and the order below is checked with >=.
        const Sequences finished = search.beamSearch(model, 3, 1.0);
        QCOMPARE(finished.size(), std::size_t(3));
        QCOMPARE(finished[0].tokens, (std::vector<int>{A, A}));
        for (const TokenSearch::Sequence &sequence : finished)
            QCOMPARE(sequence.tokens.size(), std::size_t(2));
        QVERIFY(finished[0].logProbability >= finished[1].logProbability);
        QVERIFY(finished[1].logProbability >= finished[2].logProbability);
    }

    // The score is the log probability divided by the number of tokens, the end not counted: -2.1
    // over three tokens is -0.7 and beats -1.0 over one, while -1.0 over two ties with -0.5 over
    // one.
    void bestIsPerToken_data()
    {
        QTest::addColumn<Sequences>("sequences");
        QTest::addColumn<int>("expected");
        QTest::newRow("longer but likelier per token") << Sequences{{{1}, -1.0}, {{1, 2, 3}, -2.1}} << 1;
        QTest::newRow("shorter and likelier per token") << Sequences{{{1}, -0.5}, {{1, 2, 3}, -2.1}} << 0;
        QTest::newRow("a tie goes to the first") << Sequences{{{1, 2}, -1.0}, {{1}, -0.5}} << 0;
    }

    void bestIsPerToken()
    {
        QFETCH(Sequences, sequences);
        QFETCH(int, expected);
        // Compares addresses, not values: best has to return the element of the list it was given,
        // and in a tie the earlier one.
        QCOMPARE(&TokenSearch::best(sequences), &sequences[std::size_t(expected)]);
    }

    // Where the next window starts: at the timestamp that closes the last
    // complete segment, the cut-off line left to it; never past what the
    // segments cover while the track goes on.
    void segments_data()
    {
        QTest::addColumn<std::vector<int>>("tokens");
        QTest::addColumn<int>("windowFrames");
        QTest::addColumn<bool>("lastWindow");
        QTest::addColumn<int>("keptTokens");
        QTest::addColumn<int>("frames");
        // Rounds because 0.02 has no exact binary form, and a quotient just below a whole number
        // would be cut to the timestamp before. Window lengths count 100 frames to the second, so
        // one timestamp step is two frames.
        const auto at = [](double seconds) { return timestampBegin + int(std::lround(seconds / 0.02)); };
        // The first at(10) closes the segment and the second opens the line that is cut off. The
        // first four tokens are kept, and the next window starts at 10 s, frame 1000, to hear that
        // line whole.
        QTest::newRow("a line cut off by the window")
            << std::vector<int>{at(0), 1, 2, at(10), at(10), 3, 4} << 3000 << false << 4 << 1000;
        // The text ends on a closing timestamp, so all six tokens are kept, but the 22 s after it
        // may still hold speech: the window advances only to frame 800.
        QTest::newRow("all closed, the track goes on")
            << std::vector<int>{at(0), 1, at(5), at(5), 2, at(8)} << 3000 << false << 6 << 800;
        // The same tokens in the last window use up all 3000 frames, as no window follows to take
        // up the rest.
        QTest::newRow("all closed at the track's end")
            << std::vector<int>{at(0), 1, at(5), at(5), 2, at(8)} << 3000 << true << 6 << 3000;
        // With no closing timestamp there is no point to resume from, so the whole window is taken
        // and its text kept; advancing by nothing would decode the same audio again.
        QTest::newRow("nothing closed") << std::vector<int>{at(0), 1, 2} << 3000 << false << 3 << 3000;
        // 29 s would be frame 2900, but the window has only 1500, and the advance is held to that.
        QTest::newRow("a timestamp past the audio") << std::vector<int>{at(0), 1, at(29)} << 1500 << false << 3 << 1500;
    }

    void segments()
    {
        QFETCH(std::vector<int>, tokens);
        QFETCH(int, windowFrames);
        QFETCH(bool, lastWindow);
        QFETCH(int, keptTokens);
        QFETCH(int, frames);
        const WhisperRecognizer::Segments cut
            = WhisperRecognizer::segments(tokens, timestampBegin, std::size_t(windowFrames), lastWindow);
        QCOMPARE(cut.tokens, std::vector<int>(tokens.begin(), tokens.begin() + keptTokens));
        QCOMPARE(cut.frames, std::size_t(frames));
    }

    // A window decoded after the prompt against the same window decoded
    // without it: speech was left out when the prompt-less segments hear
    // more words in the audio the prompted ones cover.
    void leavesOutSpeech_data()
    {
        QTest::addColumn<std::vector<int>>("prompted");
        QTest::addColumn<std::vector<int>>("unprompted");
        QTest::addColumn<bool>("leftOut");
        const auto at = [](double seconds) { return timestampBegin + int(std::lround(seconds / 0.02)); };
        // Makes a run of distinct word tokens: line(3, 100) is 100, 101, 102. Only how many there
        // are and where the timestamps fall differ in meaning between the rows.
        const auto line = [](int words, int first) {
            std::vector<int> tokens;
            for (int i = 0; i < words; ++i)
                tokens.push_back(first + i);
            return tokens;
        };
        const auto join = [](std::initializer_list<std::vector<int>> parts) {
            std::vector<int> tokens;
            for (const std::vector<int> &part : parts)
                tokens.insert(tokens.end(), part.begin(), part.end());
            return tokens;
        };
        // The line sung first, then the one the prompt holds.
        const std::vector<int> both = join({{at(0)}, line(11, 1), {at(10), at(10)}, line(15, 100), {at(23), at(23)}});
        // With the prompt 15 words cover 22 s; without it 26 are heard by 23 s, so the first
        // line's 11 were lost.
        QTest::newRow("the first line left out")
            << join({{at(0)}, line(15, 100), {at(22), at(22)}}) << both << true;
        QTest::newRow("the same lines either way") << both << both << false;
        // Here 24 words stand against 26 over the same audio, a gap that has to pass as ordinary
        // variation.
        QTest::newRow("a word or two more alone")
            << join({{at(0)}, line(10, 1), {at(10), at(10)}, line(14, 100), {at(23), at(23)}}) << both << false;
        // The window without the prompt has twice the words but also twice the audio. Only the
        // first 10 s, which both cover, may be compared, and there each has 11.
        QTest::newRow("alone, over twice the audio at the same rate")
            << join({{at(0)}, line(11, 1), {at(10), at(10)}}) << join({{at(0)}, line(11, 1), {at(10), at(10)}, line(11, 1), {at(20), at(20)}})
            << false;
        // The first row's pair swapped: the prompted text is the fuller one, so the order of the
        // two arguments matters.
        QTest::newRow("alone, fewer words") << both << join({{at(0)}, line(15, 100), {at(22), at(22)}}) << false;
    }

    void leavesOutSpeech()
    {
        QFETCH(std::vector<int>, prompted);
        QFETCH(std::vector<int>, unprompted);
        QFETCH(bool, leftOut);
        // Both decodings are cut in the same way, as a full window with more of the track to come,
        // so the frames covered come from their closing timestamps.
        const auto cut = [](const std::vector<int> &tokens) {
            return WhisperRecognizer::segments(tokens, timestampBegin, 3000, false);
        };
        QCOMPARE(WhisperRecognizer::leavesOutSpeech(cut(prompted), cut(unprompted), 900, 5), leftOut);
    }

    // The hypotheses of a search, continued, duplicated and dropped step by
    // step and decoded together, give each the logits it gets alone.
    void hypothesesDecodeTogetherAsAlone()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::size_t width = 64, vocabulary = 40, textContext = 24;
        writeRandomModel(folder.path(), width, vocabulary, textContext);
        const WhisperModel model(folder.path().toStdString());

        std::mt19937 random(9);
        std::normal_distribution<float> value(0.0f, 1.0f);
        // Random numbers in place of an encoder's output, one row of width values per audio
        // position; the comparison needs the same input on both sides, not real sound.
        std::vector<float> encoded(1500 * width);
        for (float &v : encoded)
            v = value(random);
        const std::vector<int> prompt{1, 2, 3};
        WhisperModel::DecoderState prompted = model.start(encoded);
        WindowHypotheses hypotheses(model, prompted, model.decode(prompted, prompt));

        // The reference: a new state for the same audio decodes the prompt and the hypothesis's
        // tokens in one go, so nothing kept from earlier steps can affect it.
        const auto alone = [&](const std::vector<int> &tokens) {
            WhisperModel::DecoderState state = model.restart(prompted);
            std::vector<int> all = prompt;
            all.insert(all.end(), tokens.begin(), tokens.end());
            return model.decode(state, all);
        };
        struct Step
        {
            std::vector<std::size_t> parents;
            std::vector<int> tokens;
        };
        // Parents number the hypotheses left by the step before. After the first step the texts
        // are 5, 6 and 7; the second makes 7 8, 5 9, 5 10 and 6 11; the third keeps 6 11 twice and
        // 5 9 once. The longest text has eight tokens with the prompt, well within the context of
        // 24.
        const std::vector<Step> steps{
            {{0, 0, 0}, {5, 6, 7}},          // from the prompt
            {{2, 0, 0, 1}, {8, 9, 10, 11}}, // one continued twice, one moves
            {{3, 3, 1}, {12, 13, 14}},      // some dropped
            {{2}, {15}},
            {{0, 0, 0, 0, 0}, {16, 17, 18, 19, 20}},
        };
        std::vector<std::vector<int>> texts(1);
        for (const Step &step : steps) {
            // Tracks in plain lists what each hypothesis should hold by now, in the same order as
            // the rows of logits.
            std::vector<std::vector<int>> next;
            for (std::size_t i = 0; i < step.parents.size(); ++i) {
                next.push_back(texts[step.parents[i]]);
                next.back().push_back(step.tokens[i]);
            }
            texts = next;
            hypotheses.extend(step.parents, step.tokens);
            // Fetched anew after each extend, as the number of rows changes with the number of
            // hypotheses.
            const std::span<float> logits = hypotheses.logits();
            QCOMPARE(logits.size(), texts.size() * vocabulary);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const std::vector<float> expected = alone(texts[i]);
                // The allowance grows with the logit, as rounding differs when the same sums are
                // done in a batch: an expected 9 may be off by 0.001, one near 0 by 0.0001.
                for (std::size_t t = 0; t < vocabulary; ++t)
                    QVERIFY2(std::abs(logits[i * vocabulary + t] - expected[t]) <= 1e-4f * (1.0f + std::abs(expected[t])),
                             qPrintable(QStringLiteral("hypothesis %1 of %2, token %3").arg(i).arg(texts.size()).arg(t)));
            }
        }
    }
};

// Runs the tests without a GUI application. The moc include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TokenSearchTest)
#include "TokenSearchTest.moc"
