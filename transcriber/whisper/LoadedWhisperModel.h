#pragma once

#include "whisper/WhisperModel.h"
#include "whisper/WhisperTokenizer.h"

#include <cstddef>
#include <filesystem>

// A Whisper model's tokens and weights, loaded from its folder once per
// run and checked to belong together: a vocabulary that the weights do not
// cover (a token the files name without a row in the weights), or
// alignment heads outside the decoder's layers and heads, or a text
// context too short for a window's decoding, is a damaged model, not one
// that hears nothing or reads out of bounds.
class LoadedWhisperModel
{
public:
    // Throws SpeechError when the model does not load. The first with the
    // options the environment gives (WhisperModel::Options::fromEnvironment).
    explicit LoadedWhisperModel(const std::filesystem::path &folder);
    LoadedWhisperModel(const std::filesystem::path &folder, WhisperModel::Options options);

    // The text context (max_target_positions) the decoding needs.
    static constexpr std::size_t minimumTextContext = 448;

    WhisperTokenizer tokenizer;
    WhisperModel model;
};
