/*
 * Finds the three parts of a speech model by looking at the disk once, in the constructor. Paths
 * built from the folder's own name are tried first, then a sorted listing fills whichever parts
 * are still empty. An empty path stands for a part not found, and missingParts() turns those into
 * text.
 */
#include "pocketsphinx/SpeechModel.h"

#include <algorithm>

namespace {

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::filesystem::directory_entry> sortedEntries(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::directory_entry> entries;
    std::error_code error;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and
    // whatever was gathered so far is returned.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    // Directory order is unspecified, so sorting makes the same file win on each run when several
    // would do.
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool isFile(const std::filesystem::path &path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

SpeechModel::SpeechModel(std::filesystem::path folder)
    : modelFolder(std::move(folder))
{
    // For a folder ending in "it-it" this looks for it-it/mdef, cmudict-it-it.dict and
    // it-it.lm.bin inside it.
    const std::string name = modelFolder.filename().string();
    // The names Debian gives first, then anything of the right kind.
    if (isFile(modelFolder / name / "mdef"))
        acoustic = modelFolder / name;
    if (isFile(modelFolder / ("cmudict-" + name + ".dict")))
        dict = modelFolder / ("cmudict-" + name + ".dict");
    if (isFile(modelFolder / (name + ".lm.bin")))
        lm = modelFolder / (name + ".lm.bin");

    for (const std::filesystem::directory_entry &entry : sortedEntries(modelFolder)) {
        const std::string file = entry.path().filename().string();
        std::error_code error;
        if (acoustic.empty() && entry.is_directory(error) && isFile(entry.path() / "mdef"))
            acoustic = entry.path();
        // Folders stop here, so one that happens to be named "x.dict" is not taken for a
        // dictionary.
        if (!entry.is_regular_file(error))
            continue;
        if (dict.empty() && endsWith(file, ".dict"))
            dict = entry.path();
        // A phone language model decodes phones, not words.
        const bool isLanguageModel = endsWith(file, ".lm.bin") || endsWith(file, ".lm") || endsWith(file, ".lm.DMP");
        // The suffix alone would let "en-us-phone.lm.bin" through, hence the search in the name.
        if (lm.empty() && isLanguageModel && file.find("-phone") == std::string::npos)
            lm = entry.path();
    }
}

std::vector<std::string> SpeechModel::missingParts() const
{
    std::vector<std::string> missing;
    if (acoustic.empty())
        missing.push_back("il modello acustico (una cartella con mdef)");
    if (dict.empty())
        missing.push_back("il dizionario (*.dict)");
    if (lm.empty())
        missing.push_back("il modello linguistico (*.lm.bin)");
    return missing;
}
