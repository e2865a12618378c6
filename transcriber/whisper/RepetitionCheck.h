#pragma once

#include <cstddef>
#include <span>

// Loops that zlib's compression ratio does not see: a short line said
// over and over ("I'm a robot and a fly." five times compresses only
// 1.93 times, under the 2.4 that marks a loop). It reads text tokens only
// (timestamps taken out), so that the times between the copies do not
// hide them. Lyrics repeat themselves too, a chorus above all: the check
// throws no text away, it only sends the window to be heard again hotter.
// (A window copying a line of the prompt, heard again without it, was
// tried and left out: on the benchmark's track whose songs come back,
// the window heard alone misheard the verse sung again.)
class RepetitionCheck
{
public:
    // The same run of `length` tokens or more, at least `times` times one
    // right after the other (the last copy may be cut short, down to
    // `length` tokens).
    static bool loops(std::span<const int> text, std::size_t length = minimumLoop, std::size_t times = loopRepeats);

    // Whether `text` makes or goes on with such a loop after `before` (the
    // text of the window before it): a line said twice at the end of one
    // window and twice at the start of the next is a loop that neither
    // window shows alone. A loop wholly inside `before` is not this text's.
    static bool loopsAfter(std::span<const int> before, std::span<const int> text, std::size_t length = minimumLoop,
                           std::size_t times = loopRepeats);

    // A loop: four tokens or more said at least four times running (a
    // line sung three times over is a chorus).
    static constexpr std::size_t minimumLoop = 4;
    static constexpr std::size_t loopRepeats = 4;
};
