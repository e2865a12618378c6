#include "whisper/RepetitionCheck.h"

#include <algorithm>

bool RepetitionCheck::loops(std::span<const int> text, std::size_t length, std::size_t times)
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
            if (run >= (times - 2) * period + length)
                return true;
        }
    }
    return false;
}
