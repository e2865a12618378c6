#include "model/WhisperModelFiles.h"

namespace WhisperModelFiles {

const std::vector<std::string> &names()
{
    static const std::vector<std::string> files{"config.json", "generation_config.json", "added_tokens.json",
                                                "vocab.json", "model.safetensors"};
    return files;
}

std::filesystem::path folder(const std::filesystem::path &modelsFolder, const std::string &model)
{
    std::string name;
    for (const char c : model)
        name += c == '/' ? std::string("--") : std::string(1, c);
    return modelsFolder / name;
}

bool installed(const std::filesystem::path &modelFolder)
{
    for (const std::string &file : names()) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(modelFolder / file, error))
            return false;
    }
    return true;
}

} // namespace WhisperModelFiles
