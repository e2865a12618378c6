#pragma once

#include "whisper/WhisperModel.h"
#include "whisper/WhisperTokenizer.h"

#include <filesystem>

// A Whisper model's tokens and weights, loaded from its folder once per
// run and checked to belong together: a vocabulary that the weights do not
// cover, or alignment heads outside the decoder's layers and heads, is a
// damaged model, not one that hears nothing.
class LoadedWhisperModel
{
public:
    // Throws SpeechError when the model does not load.
    explicit LoadedWhisperModel(const std::filesystem::path &folder);

    WhisperTokenizer tokenizer;
    WhisperModel model;
};
