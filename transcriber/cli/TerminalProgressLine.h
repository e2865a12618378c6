#pragma once

#include "model/DownloadProgress.h"

#include <chrono>
#include <cstdint>
#include <string>

// A model's download shown as one line that keeps being rewritten, on a
// descriptor that is a terminal; on anything else (a pipe, a file, as when
// the server runs trascrivi) it writes nothing at all.
//   trascrivi: scarico il modello openai/whisper-base: 123 MB di 290 MB (42%)
class TerminalProgressLine : public DownloadProgress
{
public:
    explicit TerminalProgressLine(int descriptor);

    bool shows() const { return terminal; }

    void started(const std::string &model, std::uint64_t totalBytes) override;
    void advanced(std::uint64_t doneBytes) override;
    void ended(bool installed) override;

private:
    void draw(std::uint64_t doneBytes, const char *ending);

    int descriptor;
    bool terminal;
    std::string model;
    std::uint64_t total = 0;
    std::uint64_t shown = 0;
    std::chrono::steady_clock::time_point lastDrawn;
};
