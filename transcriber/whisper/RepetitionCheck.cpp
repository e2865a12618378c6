#include "whisper/RepetitionCheck.h"

#include <algorithm>
#include <vector>

namespace {

// Whether `text` holds `times` copies back to back of a run of `length`
// tokens or more, the last copy ending at or after `from`.
bool loopEndingFrom(std::span<const int> text, std::size_t from, std::size_t length, std::size_t times)
{
    if (length == 0 || times < 2)
        return false;
    // For every period p from `length` on: a run of tokens each equal to the
    // one p before it, (times - 2) * p + length long, is `times` copies back
    // to back (the last may stop short of what closed the others: a full
    // stop, the word between).
    for (std::size_t period = length; (times - 1) * period + length <= text.size(); ++period) {
        std::size_t run = 0;
        for (std::size_t i = period; i < text.size(); ++i) {
            run = text[i] == text[i - period] ? run + 1 : 0;
            if (run >= (times - 2) * period + length && i >= from)
                return true;
        }
    }
    return false;
}

} // namespace

bool RepetitionCheck::loops(std::span<const int> text, std::size_t length, std::size_t times)
{
    return loopEndingFrom(text, 0, length, times);
}

bool RepetitionCheck::loopsAfter(std::span<const int> before, std::span<const int> text, std::size_t length,
                                 std::size_t times)
{
    if (text.empty())
        return false;
    std::vector<int> joined(before.begin(), before.end());
    joined.insert(joined.end(), text.begin(), text.end());
    return loopEndingFrom(joined, before.size(), length, times);
}
