#pragma once

#include <cstdint>
#include <string>

// Told how a model's download goes, for a person who watches it happen: a
// progress line on a terminal. Each download is started, advanced any
// number of times and ended once.
class DownloadProgress
{
public:
    virtual ~DownloadProgress() = default;

    // The download of `totalBytes` for `model` begins.
    virtual void started(const std::string &model, std::uint64_t totalBytes) = 0;
    // `doneBytes` of them have arrived.
    virtual void advanced(std::uint64_t doneBytes) = 0;
    // It is over: the model is installed, or the attempt failed.
    virtual void ended(bool installed) = 0;
};
