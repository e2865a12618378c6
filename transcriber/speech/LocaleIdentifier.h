#pragma once

#include <optional>
#include <string>
#include <vector>

// Locale identifiers in the forms people and systems write them ("en",
// "en_US", "en-US", "en_US.UTF-8", any case) reduced to one comparable key.
namespace LocaleIdentifier {

// "en_US.UTF-8@euro" -> "en-us": the encoding and modifier dropped, "_" as
// "-", lower case. An identifier that is no locale gives an empty key.
std::string key(const std::string &identifier);

// "en-us" -> "en-US": the language in lower case, a two-letter region in
// upper case.
std::string display(const std::string &key);

// The entry of `supported` (keys, in order of preference) that `wanted`
// stands for: the same key, or for a bare language the first supported
// locale of that language.
std::optional<std::string> equivalent(const std::string &wanted, const std::vector<std::string> &supported);

} // namespace LocaleIdentifier
