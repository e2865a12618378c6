#pragma once

#include <string>
#include <string_view>

// The program's output format: "start end text\n", times with exactly two
// decimals after a full stop whatever the user's locale, text trimmed.
namespace TranscriptFormat {

// `text` without white space and line breaks at either end (ASCII and the
// Unicode spaces and separators, in UTF-8); the inside is left as it is.
std::string_view trimmed(std::string_view text);

// The "%.2f %.2f " prefix of a line, formatted in the C locale's way.
std::string timePrefix(double start, double end);

} // namespace TranscriptFormat
