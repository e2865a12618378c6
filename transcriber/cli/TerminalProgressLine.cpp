#include "cli/TerminalProgressLine.h"

#include <unistd.h>

namespace {

std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + 500000) / 1000000) + " MB";
}

} // namespace

TerminalProgressLine::TerminalProgressLine(int descriptor)
    : descriptor(descriptor)
    , terminal(::isatty(descriptor) == 1)
{
}

void TerminalProgressLine::started(const std::string &name, std::uint64_t totalBytes)
{
    model = name;
    total = totalBytes;
    shown = 0;
    draw(0, "");
}

void TerminalProgressLine::advanced(std::uint64_t doneBytes)
{
    // A few times a second is enough for the eye, and keeps the terminal
    // from slowing the download.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDrawn >= std::chrono::milliseconds(200) || doneBytes == total)
        draw(doneBytes, "");
}

void TerminalProgressLine::ended(bool installed)
{
    draw(installed ? total : shown, installed ? ", installato\n" : ", interrotto\n");
}

void TerminalProgressLine::draw(std::uint64_t doneBytes, const char *ending)
{
    if (!terminal)
        return;
    shown = doneBytes;
    lastDrawn = std::chrono::steady_clock::now();
    const unsigned percent = total ? unsigned(doneBytes * 100 / total) : 100;
    // Back to the start of the line, written over and cleared to its end.
    const std::string line = "\rtrascrivi: scarico il modello " + model + ": " + megabytes(doneBytes) + " di "
                             + megabytes(total) + " (" + std::to_string(percent) + "%)" + (*ending ? std::string(ending) : "\033[K");
    [[maybe_unused]] const ssize_t written = ::write(descriptor, line.data(), line.size());
}
