#include "cli/TrascriviProgram.h"

#include "cli/Transcription.h"

#include <cstdint>
#include <filesystem>
#include <semaphore>
#include <thread>

namespace TrascriviProgram {

int run(const std::vector<std::string> &args, SpeechService &speech, const StandardStreams &streams)
{
    if (args.size() < 3) {
        streams.writeError("uso: trascrivi voce.wav lingua\n");
        return 2;
    }

    // A relative path names a file in the working directory.
    std::error_code ignored;
    std::filesystem::path url = std::filesystem::absolute(args[1], ignored);
    if (url.empty())
        url = args[1];
    const std::string wanted = args[2];
    std::counting_semaphore<> done(0);
    std::int32_t code = 0;

    if (!speech.isAvailable()) {
        code = 3;
    } else {
        // The transcription runs on a thread of its own; this one only
        // waits for it to signal, which orders its write of `code`.
        std::thread transcription([&] { Transcription(speech, streams, url, wanted, code, done).run(); });
        done.acquire();
        transcription.join();
    }
    return code;
}

} // namespace TrascriviProgram
