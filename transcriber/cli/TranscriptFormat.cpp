#include "cli/TranscriptFormat.h"

#include <array>
#include <charconv>

namespace {

// Length in bytes of the white-space character that `text` starts with, 0
// when it starts with anything else.
std::size_t leadingSpaceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty())
        return 0;
    switch (byte(0)) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
        return 1;
    }
    if (text.size() >= 2 && byte(0) == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0))
        return 2; // U+0085 next line, U+00A0 no-break space
    if (text.size() >= 3) {
        const unsigned a = byte(0), b = byte(1), c = byte(2);
        if (a == 0xE1 && b == 0x9A && c == 0x80)
            return 3; // U+1680
        if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF))
            return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
        if (a == 0xE2 && b == 0x81 && c == 0x9F)
            return 3; // U+205F
        if (a == 0xE3 && b == 0x80 && c == 0x80)
            return 3; // U+3000
    }
    return 0;
}

// Length in bytes of the white-space character that `text` ends with.
std::size_t trailingSpaceLength(std::string_view text)
{
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        const std::string_view last = text.substr(text.size() - length);
        if (leadingSpaceLength(last) == length)
            return length;
    }
    return 0;
}

void appendFixed(std::string &out, double value)
{
    std::array<char, 64> buffer;
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
    if (error == std::errc())
        out.append(buffer.data(), end);
}

} // namespace

namespace TranscriptFormat {

std::string_view trimmed(std::string_view text)
{
    while (std::size_t length = leadingSpaceLength(text))
        text.remove_prefix(length);
    while (std::size_t length = trailingSpaceLength(text))
        text.remove_suffix(length);
    return text;
}

std::string timePrefix(double start, double end)
{
    std::string prefix;
    appendFixed(prefix, start);
    prefix += ' ';
    appendFixed(prefix, end);
    prefix += ' ';
    return prefix;
}

} // namespace TranscriptFormat
