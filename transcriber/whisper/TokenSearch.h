#pragma once

#include <cstddef>
#include <functional>
#include <random>
#include <span>
#include <vector>

// How a window's tokens are chosen from the model's logits: beam search
// (the likeliest sequences kept at each step, the finished ones ranked by
// log probability per token), or independent samples at a temperature
// (at 0: the likeliest token each step). The model is behind an interface
// so that the search can be followed step by step without one.
class TokenSearch
{
public:
    // The model's side: the hypotheses being decoded over one window,
    // after a prompt they share. At first there is one, the prompt itself.
    class Model
    {
    public:
        virtual ~Model() = default;
        // The logits of the token after each hypothesis, one row each.
        virtual std::span<float> logits() = 0;
        virtual std::size_t vocabulary() const = 0;
        // From now on hypothesis i is the earlier hypothesis `parents[i]`
        // followed by `tokens[i]`; afterwards `logits()` has their rows.
        virtual void extend(std::span<const std::size_t> parents, std::span<const int> tokens) = 0;
    };

    // Masks what may not come next (to minus infinity) in a row of logits,
    // given the tokens chosen before it after the prompt.
    using Rules = std::function<void(std::span<float> logits, std::span<const int> sampled)>;

    struct Sequence
    {
        std::vector<int> tokens; // without the end of text
        // The sum of the chosen tokens' log probabilities, the end of
        // text's included when it was chosen.
        double logProbability = 0.0;
    };

    TokenSearch(Rules rules, int endOfText, std::size_t maximumTokens);

    // The `beams` likeliest continuations are kept at each step; the
    // search ends when round(beams * patience) sequences have finished,
    // or at the length limit, where the likeliest unfinished ones fill up
    // to `beams`. Returns the finished sequences.
    std::vector<Sequence> beamSearch(Model &model, std::size_t beams, double patience) const;

    // `count` sequences sampled independently at `temperature` (at 0 each
    // takes the likeliest token at every step).
    std::vector<Sequence> sample(Model &model, std::size_t count, double temperature, std::mt19937 &random) const;

    // The sequence with the highest log probability per token.
    static const Sequence &best(const std::vector<Sequence> &sequences);

private:
    Rules rules;
    int endOfText;
    std::size_t maximumTokens;
};
