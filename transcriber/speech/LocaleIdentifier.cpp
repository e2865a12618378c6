/*
 * Reduces locale names to lower-case keys, checks their shape, and matches a wanted name against a
 * list of supported keys. The matching normalises the wanted name itself but compares the
 * supported entries as they stand, so those must already be keys.
 */
#include "speech/LocaleIdentifier.h"

#include <algorithm>
#include <cctype>

namespace {

// Expects lower-cased input with dashes. "C.UTF-8" arrives as "c" and fails on length, as does
// "posix".
bool isLocaleKey(const std::string &key)
{
    // language[-subtag...], letters and digits only, language 2 or 3 letters
    const std::size_t dash = key.find('-');
    const std::string language = key.substr(0, dash);
    if (language.size() < 2 || language.size() > 3)
        return false;
    if (!std::all_of(language.begin(), language.end(), [](unsigned char c) { return std::islower(c); }))
        return false;
    std::size_t start = dash;
    while (start != std::string::npos) {
        const std::size_t next = key.find('-', start + 1);
        const std::string subtag = key.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1);
        // Rejects "en-" and "en--us", whose subtag is empty.
        if (subtag.empty() || subtag.size() > 8)
            return false;
        if (!std::all_of(subtag.begin(), subtag.end(), [](unsigned char c) { return std::islower(c) || std::isdigit(c); }))
            return false;
        start = next;
    }
    return true;
}

} // namespace

namespace LocaleIdentifier {

std::string key(const std::string &identifier)
{
    // With neither character present the search gives npos, and substr keeps the whole name.
    std::string key = identifier.substr(0, identifier.find_first_of(".@"));
    for (char &c : key) {
        if (c == '_')
            c = '-';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return isLocaleKey(key) ? key : std::string();
}

std::string display(const std::string &key)
{
    std::string shown = key;
    const std::size_t dash = shown.find('-');
    // Upper case applies when exactly two characters follow the first dash: "en-us" has 5 - 2 - 1
    // = 2, while "es-419" and "zh-hant-tw" come back unchanged.
    if (dash != std::string::npos && shown.size() - dash - 1 == 2) {
        for (std::size_t i = dash + 1; i < shown.size(); ++i)
            shown[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[i])));
    }
    return shown;
}

std::optional<std::string> equivalent(const std::string &wanted, const std::vector<std::string> &supported)
{
    const std::string wantedKey = key(wanted);
    if (wantedKey.empty())
        return std::nullopt;
    if (std::find(supported.begin(), supported.end(), wantedKey) != supported.end())
        return wantedKey;
    // A region that was asked for is not swapped for another: "en" finds "en-us", but "en-au"
    // finds nothing in a list holding just "en-us".
    if (wantedKey.find('-') == std::string::npos) {
        for (const std::string &candidate : supported) {
            if (candidate.substr(0, candidate.find('-')) == wantedKey)
                return candidate;
        }
    }
    return std::nullopt;
}

} // namespace LocaleIdentifier
