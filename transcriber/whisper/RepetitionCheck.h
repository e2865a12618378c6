#pragma once

#include <cstddef>
#include <span>

// Loops that zlib's compression ratio does not see: a short line said
// over and over ("I'm a robot and a fly." five times compresses only
// 1.93 times, under the 2.4 that marks a loop), or a window that copies a
// stretch of the text before it. Both read text tokens only (timestamps
// taken out), so that the times between the copies do not hide them.
// Lyrics repeat themselves too, a chorus above all: neither check throws
// text away, each only sends the window to be heard again (hotter, or
// without the text before as a prompt), and what is really sung comes
// back the same.
class RepetitionCheck
{
public:
    // The same run of `length` tokens or more, at least `times` times one
    // right after the other (the last copy may be cut short, down to
    // `length` tokens).
    static bool loops(std::span<const int> text, std::size_t length = minimumLoop, std::size_t times = loopRepeats);

    // Whether `text` holds a run of `length` tokens that `earlier` holds too.
    static bool copies(std::span<const int> text, std::span<const int> earlier, std::size_t length = copiedRun);

    // A loop: four tokens or more said at least four times running (a
    // line sung three times over is a chorus).
    static constexpr std::size_t minimumLoop = 4;
    static constexpr std::size_t loopRepeats = 4;
    // A copy: a whole line, about twelve words.
    static constexpr std::size_t copiedRun = 12;
};
