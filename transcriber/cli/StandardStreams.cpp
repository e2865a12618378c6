#include "cli/StandardStreams.h"

#include <cerrno>
#include <unistd.h>

StandardStreams::StandardStreams(int outputDescriptor, int errorDescriptor)
    : output(outputDescriptor)
    , error(errorDescriptor)
{
}

bool StandardStreams::writeOutput(std::string_view bytes) const
{
    return writeBlock(output, bytes);
}

bool StandardStreams::writeError(std::string_view bytes) const
{
    return writeBlock(error, bytes);
}

bool StandardStreams::writeBlock(int descriptor, std::string_view bytes)
{
    // One write call; a pipe may take a large block in parts, so the rest
    // follows until the block is through.
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}
