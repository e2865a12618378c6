/*
 * Splits texts into words at white space, reads PocketSphinx transcription files with that same
 * splitter, and picks the middle of a list of figures.
 */
#include "BenchText.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace BenchText {

std::vector<std::string> split(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::map<std::string, std::vector<std::string>> references(const std::string &path)
{
    std::map<std::string, std::vector<std::string>> found;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // The last parentheses on the line hold the utterance name, so "<s> go forward </s> (a1)"
        // gives "a1" with go, forward; lines without a pair are skipped.
        const std::size_t open = line.rfind('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::vector<std::string> words;
        for (const std::string &word : split(line.substr(0, open)))
            if (word != "<s>" && word != "</s>")
                words.push_back(word);
        // A name that comes twice keeps its later line.
        found[line.substr(open + 1, close - open - 1)] = words;
    }
    return found;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    // Sorts its own copy, so the caller's order stays.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace BenchText
