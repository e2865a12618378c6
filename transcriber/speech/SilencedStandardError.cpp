#include "speech/SilencedStandardError.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Present only in a build with a sanitizer: where its reports go.
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

namespace {

std::atomic<int> kept = -1;

bool reportsGoToFiles()
{
    for (const char *setting : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char *value = std::getenv(setting);
        if (value && std::strstr(value, "log_path="))
            return true;
    }
    return false;
}

} // namespace

SilencedStandardError::SilencedStandardError()
{
    // Above 2, so that a closed standard stream is not taken over.
    const int original = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (original < 0)
        return;
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0 || ::dup2(nowhere, 2) < 0) {
        if (nowhere >= 0)
            ::close(nowhere);
        ::close(original);
        return;
    }
    ::close(nowhere);
    kept = original;
    // A sanitizer's report is no library chatter: it still reaches the real
    // standard error, unless it is told to write files.
    if (__sanitizer_set_report_fd && !reportsGoToFiles())
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<std::intptr_t>(original)));
}

SilencedStandardError::~SilencedStandardError()
{
    const int original = kept.exchange(-1);
    if (original < 0)
        return;
    ::dup2(original, 2);
    if (__sanitizer_set_report_fd && !reportsGoToFiles())
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<std::intptr_t>(2)));
    ::close(original);
}

int SilencedStandardError::programDescriptor()
{
    const int original = kept;
    return original >= 0 ? original : 2;
}
