/*
 * Turns a hub model's name into its folder on disk and decides, from the files found there,
 * whether the model counts as installed.
 */
#include "model/WhisperModelFiles.h"

#include "model/WhisperModelRecord.h"

#include "speech/SpeechError.h"

#include <algorithm>
#include <cctype>

namespace WhisperModelFiles {

bool isRepositoryName(const std::string &model)
{
    const auto part = [](const std::string &text) {
        return !text.empty() && text[0] != '.' && std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-' || c == '_';
        });
    };
    // Splits at the first slash only: in "a/b/c" the second part is "b/c", whose slash is not an
    // allowed character, so the name is refused.
    const std::size_t slash = model.find('/');
    if (slash == std::string::npos)
        return part(model);
    return part(model.substr(0, slash)) && part(model.substr(slash + 1));
}

void requireRepositoryName(const std::string &model, const std::string &setting)
{
    if (isRepositoryName(model))
        return;
    const std::string what = setting.empty() ? "«" + model + "» non è" : setting + " vale «" + model + "», che non è";
    throw SpeechError(what + " il nome di un modello dell'hub (come openai/whisper-base)");
}

const std::vector<std::string> &names()
{
    static const std::vector<std::string> files{"config.json", "generation_config.json", "added_tokens.json",
                                                "vocab.json", "model.safetensors"};
    return files;
}

std::filesystem::path folder(const std::filesystem::path &modelsFolder, const std::string &model)
{
    // "openai/whisper-base" becomes "openai--whisper-base", one folder directly under
    // `modelsFolder`.
    std::string name;
    for (const char c : model)
        name += c == '/' ? std::string("--") : std::string(1, c);
    return modelsFolder / name;
}

bool installed(const std::filesystem::path &modelFolder)
{
    const auto there = [&](const std::string &file) {
        // With an error code the test does not throw on a file system error; an unreadable path
        // counts as absent.
        std::error_code error;
        return std::filesystem::is_regular_file(modelFolder / file, error);
    };
    // The original weights are skipped here because they may be missing, provided that the
    // converted weights and their record are both there.
    for (const std::string &file : names())
        if (file != original && !there(file))
            return false;
    return there(original) || (there(WhisperModelRecord::fileName) && there(converted));
}

} // namespace WhisperModelFiles
