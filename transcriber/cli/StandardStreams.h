#pragma once

#include <string_view>

// Standard output and standard error as file descriptors that take one
// block of bytes per write. Tests hand in files of their own.
class StandardStreams
{
public:
    StandardStreams(int outputDescriptor = 1, int errorDescriptor = 2);

    // Each returns false when the block could not be written whole; the
    // reason is left in errno.
    bool writeOutput(std::string_view bytes) const;
    bool writeError(std::string_view bytes) const;

private:
    static bool writeBlock(int descriptor, std::string_view bytes);

    int output;
    int error;
};
