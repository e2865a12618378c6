#include "whisper/TokenSearch.h"

#include "whisper/kernels/CpuKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// The row's log probabilities, in place. Every hypothesis's row, at
// every step, while the pool's threads wait: vectorised.
void logSoftmax(std::span<float> row)
{
    const float logSum = CpuKernels::best().logSumExp(row.data(), row.size());
    if (logSum == minusInfinity)
        return;
    for (float &value : row)
        value -= logSum;
}

// A token drawn with probability proportional to e^(row / temperature),
// `row` being log probabilities (at most 0, -infinity for a token that
// may not be said). Every hypothesis's row at every step of a sampled
// window: the powers vectorised in floats, the draw one pass over their
// running sum, for the uniform number a std::discrete_distribution would
// take from `random`.
int draw(std::span<const float> row, double temperature, std::mt19937 &random, std::vector<float> &scaled)
{
    const std::size_t count = row.size();
    const auto inverse = float(1.0 / temperature);
    for (std::size_t t = 0; t < count; ++t)
        scaled[t] = row[t] * inverse;
    CpuKernels::best().exp(scaled.data(), count, scaled.data());
    double total = 0.0;
    for (std::size_t t = 0; t < count; ++t) {
        // The kernel's exp stops at 2^-126 below; a token that may not be
        // said weighs nothing.
        if (row[t] == minusInfinity)
            scaled[t] = 0.0f;
        total += double(scaled[t]);
    }
    const double target = std::generate_canonical<double, std::numeric_limits<double>::digits>(random) * total;
    double sum = 0.0;
    int last = -1;
    for (std::size_t t = 0; t < count; ++t) {
        if (scaled[t] == 0.0f)
            continue;
        sum += double(scaled[t]);
        last = int(t);
        if (sum > target)
            return last;
    }
    // Rounding left the target at the very end: the last token that can be said.
    return last < 0 ? 0 : last;
}

struct Candidate
{
    double score;
    std::size_t parent;
    int token;
};

} // namespace

TokenSearch::TokenSearch(Rules rules, int endOfText, std::size_t maximumTokens)
    : rules(std::move(rules))
    , endOfText(endOfText)
    , maximumTokens(maximumTokens)
{
}

std::vector<TokenSearch::Sequence> TokenSearch::beamSearch(Model &model, std::size_t beams, double patience) const
{
    const std::size_t wanted = std::max<std::size_t>(1, std::size_t(std::lround(double(beams) * patience)));
    const std::size_t vocabulary = model.vocabulary();
    std::vector<Sequence> live(1), next, finished;
    std::vector<Candidate> candidates;
    std::vector<std::size_t> parents;
    std::vector<int> tokens;
    for (std::size_t step = 0; step < maximumTokens && !live.empty(); ++step) {
        const std::span<float> logits = model.logits();
        if (logits.size() != live.size() * vocabulary)
            throw std::logic_error("the model's rows do not match the hypotheses");
        // Each hypothesis offers its beams + 1 likeliest tokens: enough for
        // `beams` to go on even when every one of them ends one.
        candidates.clear();
        for (std::size_t h = 0; h < live.size(); ++h) {
            const std::span<float> row = logits.subspan(h * vocabulary, vocabulary);
            rules(row, live[h].tokens);
            logSoftmax(row);
            std::vector<Candidate> top;
            for (std::size_t t = 0; t < vocabulary; ++t) {
                if (row[t] == minusInfinity || (top.size() > beams && row[t] <= top.back().score))
                    continue;
                const Candidate candidate{row[t], h, int(t)};
                top.insert(std::upper_bound(top.begin(), top.end(), candidate,
                                            [](const Candidate &a, const Candidate &b) { return a.score > b.score; }),
                           candidate);
                if (top.size() > beams + 1)
                    top.pop_back();
            }
            for (Candidate &candidate : top) {
                candidate.score += live[h].logProbability;
                candidates.push_back(candidate);
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate &a, const Candidate &b) { return a.score > b.score; });

        // The best `beams` that go on; those that end before them finish,
        // as long as there is room among the finished.
        next.clear();
        parents.clear();
        tokens.clear();
        std::vector<Sequence> ended;
        for (const Candidate &candidate : candidates) {
            if (candidate.token == endOfText) {
                ended.push_back({live[candidate.parent].tokens, candidate.score});
                continue;
            }
            Sequence sequence{live[candidate.parent].tokens, candidate.score};
            sequence.tokens.push_back(candidate.token);
            next.push_back(std::move(sequence));
            parents.push_back(candidate.parent);
            tokens.push_back(candidate.token);
            if (next.size() == beams)
                break;
        }
        for (Sequence &sequence : ended)
            if (finished.size() < wanted)
                finished.push_back(std::move(sequence));
        live.swap(next);
        if (finished.size() >= wanted || live.empty() || step + 1 == maximumTokens)
            break;
        model.extend(parents, tokens);
    }
    // Out of room: the likeliest unfinished ones stand in.
    std::stable_sort(live.begin(), live.end(),
                     [](const Sequence &a, const Sequence &b) { return a.logProbability > b.logProbability; });
    for (Sequence &sequence : live) {
        if (finished.size() >= beams)
            break;
        finished.push_back(std::move(sequence));
    }
    return finished;
}

std::vector<TokenSearch::Sequence> TokenSearch::sample(Model &model, std::size_t count, double temperature,
                                                       std::mt19937 &random) const
{
    const std::size_t vocabulary = model.vocabulary();
    std::vector<Sequence> sequences(count);
    // The sequences still going, and the row of logits each reads.
    std::vector<std::size_t> going(count), rows(count, 0);
    for (std::size_t i = 0; i < count; ++i)
        going[i] = i;
    std::vector<std::size_t> prepared;
    std::vector<float> scaled(vocabulary);
    std::vector<std::size_t> parents;
    std::vector<int> tokens;
    for (std::size_t step = 0; step < maximumTokens && !going.empty(); ++step) {
        const std::span<float> logits = model.logits();
        prepared.clear();
        parents.clear();
        tokens.clear();
        std::vector<std::size_t> still;
        for (const std::size_t i : going) {
            const std::span<float> row = logits.subspan(rows[i] * vocabulary, vocabulary);
            // At the first step every sequence reads the prompt's one row.
            if (std::find(prepared.begin(), prepared.end(), rows[i]) == prepared.end()) {
                rules(row, sequences[i].tokens);
                logSoftmax(row);
                prepared.push_back(rows[i]);
            }
            int token;
            if (temperature == 0.0) {
                token = int(std::max_element(row.begin(), row.end()) - row.begin());
            } else {
                token = draw(row, temperature, random, scaled);
            }
            sequences[i].logProbability += row[std::size_t(token)];
            if (token == endOfText)
                continue;
            sequences[i].tokens.push_back(token);
            parents.push_back(rows[i]);
            tokens.push_back(token);
            still.push_back(i);
        }
        going.swap(still);
        if (going.empty() || step + 1 == maximumTokens)
            break;
        model.extend(parents, tokens);
        for (std::size_t r = 0; r < going.size(); ++r)
            rows[going[r]] = r;
    }
    return sequences;
}

const TokenSearch::Sequence &TokenSearch::best(const std::vector<Sequence> &sequences)
{
    if (sequences.empty())
        throw std::logic_error("no sequence to choose from");
    const auto score = [](const Sequence &sequence) {
        return sequence.logProbability / double(std::max<std::size_t>(sequence.tokens.size(), 1));
    };
    return *std::max_element(sequences.begin(), sequences.end(),
                             [&](const Sequence &a, const Sequence &b) { return score(a) < score(b); });
}
