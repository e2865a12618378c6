/*
 * Keeps one decoder state per hypothesis and advances them together, a token each per step. The
 * prompt's state is only copied, never moved; later steps move or copy the previous step's states,
 * then decode the batch into the logits the search reads next.
 */
#include "whisper/WindowHypotheses.h"

#include <stdexcept>

// The model and the prompt are held by reference, so both must outlive this object.
WindowHypotheses::WindowHypotheses(const WhisperModel &model, const WhisperModel::DecoderState &prompt,
                                   std::vector<float> promptLogits)
    : model(model)
    , prompt(prompt)
    , current(std::move(promptLogits))
{
}

void WindowHypotheses::extend(std::span<const std::size_t> parents, std::span<const int> tokens)
{
    const bool fromPrompt = states.empty();
    const std::size_t earlier = fromPrompt ? 1 : states.size();
    std::vector<WhisperModel::DecoderState> next(parents.size());
    std::vector<bool> taken(earlier, false);
    std::vector<bool> moved(parents.size(), false);
    // With parents {0, 0, 2} over three states, entries 0 and 2 move, state 1 becomes spare and
    // entry 1 is copied into it from state 0.
    for (std::size_t i = 0; i < parents.size(); ++i) {
        if (parents[i] >= earlier)
            throw std::logic_error("a hypothesis continues one that does not exist");
        // The first to continue a hypothesis takes its state over, unless
        // it is the prompt's, which every sequence starts from.
        if (!fromPrompt && !taken[parents[i]]) {
            taken[parents[i]] = true;
            moved[i] = true;
        }
    }
    // States nobody continues are reused for the copies.
    if (!fromPrompt)
        for (std::size_t s = 0; s < states.size(); ++s)
            if (!taken[s])
                spare.push_back(std::move(states[s]));
    // Copies must come before the moves below, which take away the states they read.
    for (std::size_t i = 0; i < parents.size(); ++i) {
        if (moved[i])
            continue;
        if (!spare.empty()) {
            next[i] = std::move(spare.back());
            spare.pop_back();
        }
        model.copy(fromPrompt ? prompt : states[parents[i]], next[i]);
    }
    for (std::size_t i = 0; i < parents.size(); ++i)
        if (moved[i])
            next[i] = std::move(states[parents[i]]);
    states = std::move(next);

    std::vector<WhisperModel::DecoderState *> batch;
    for (WhisperModel::DecoderState &state : states)
        batch.push_back(&state);
    model.decode(std::span<WhisperModel::DecoderState *const>(batch), tokens, current);
}
