#include "cli/SerialBlas.h"

#include <cstdlib>

#include <unistd.h>

namespace SerialBlas {

void ensure(char **argv)
{
#ifdef __linux__
    if (std::getenv("OPENBLAS_NUM_THREADS"))
        return;
    if (::setenv("OPENBLAS_NUM_THREADS", "1", 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    // Not started again: go on as we are, only slower.
#else
    (void)argv;
#endif
}

} // namespace SerialBlas
