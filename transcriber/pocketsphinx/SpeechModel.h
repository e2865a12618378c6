#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The files of one language's PocketSphinx model in its folder: the
// acoustic model (a folder with "mdef"), a pronunciation dictionary
// ("*.dict") and a language model ("*.lm.bin", "*.lm" or "*.lm.DMP").
// Debian's en-us model has this layout; another language is added by
// giving it a folder of the same shape.
class SpeechModel
{
public:
    explicit SpeechModel(std::filesystem::path folder);

    const std::filesystem::path &folder() const { return modelFolder; }
    const std::filesystem::path &acousticModel() const { return acoustic; }
    const std::filesystem::path &dictionary() const { return dict; }
    const std::filesystem::path &languageModel() const { return lm; }

    // What is missing, named for a person; empty when the model is complete.
    std::vector<std::string> missingParts() const;

private:
    std::filesystem::path modelFolder;
    std::filesystem::path acoustic;
    std::filesystem::path dict;
    std::filesystem::path lm;
};
