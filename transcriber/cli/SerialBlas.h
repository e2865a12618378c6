#pragma once

// PocketSphinx links the system's BLAS; on Debian that is OpenBLAS with a
// thread for every core, started as the library is loaded. The
// transcriber never gives them work (the Whisper engine has kernels of its
// own, PocketSphinx barely any), yet each waits for some by yielding in a
// loop for about a tenth of a second: a CPU second a run on 15 cores,
// counted against the transcriber. OpenBLAS reads how many threads to
// start from OPENBLAS_NUM_THREADS before main() runs, so the program runs
// itself again once with it set to 1, unless the environment already says.
namespace SerialBlas {

// Returns only when OPENBLAS_NUM_THREADS is set (or starting again failed).
void ensure(char **argv);

} // namespace SerialBlas
