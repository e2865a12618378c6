/* Pitch shift without a change of duration, for the song server.
 *
 * One handle per stream, configured once at creation; buffers are planar
 * (one pointer per channel, each to `frames` float samples). The functions
 * return no error code; a handle that cannot be made is null, and every
 * function takes a null handle. See docs/pitch-library.md. */
#ifndef TIVORO_SIGNALSMITH_H
#define TIVORO_SIGNALSMITH_H

#if defined(_WIN32)
#define SS_EXPORT __declspec(dllexport)
#else
#define SS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define SS_NOEXCEPT noexcept
extern "C" {
#else
#define SS_NOEXCEPT
#endif

/* A new handle: `channels` > 0, `keepFormants` nonzero keeps the formants in
 * place, `sampleRate` in Hz, `semitones` positive shifts up.
 *
 * Null when the handle cannot be made: more than 256 channels (no recording
 * has so many; each costs up to a few megabytes), or not enough memory for
 * the engine. Check the result before using it.
 *
 * The shift is kept within -36 to +36 semitones (a NaN shifts by 0), the
 * range in which every engine runs clean; the engine works at a rate kept
 * within 8000 to 384000 Hz (a NaN, zero or negative rate counts as 8000).
 * A handle with no channels (`channels` <= 0) processes nothing. */
SS_EXPORT void *ss_new(int channels, int keepFormants, double sampleRate, double semitones) SS_NOEXCEPT;

/* Frees a handle; a null handle is ignored. */
SS_EXPORT void ss_delete(void *handle) SS_NOEXCEPT;

/* Samples by which the output lags the input; the same for every call.
 * 0 for a null handle. */
SS_EXPORT int ss_latency(void *handle) SS_NOEXCEPT;

/* Reads `frames` samples from each input channel and writes exactly as many
 * to each output channel; consecutive calls form one continuous stream.
 * Every output sample is finite: a NaN or infinite input sample counts as
 * silence, and input beyond +-16777216 (2^24) as that limit. Should the
 * engine run out of memory on its way (it sets up its buffers at the first
 * call), the call writes silence and the next one tries again. A null handle
 * reads and writes nothing. */
SS_EXPORT void ss_process(void *handle, const float *const *inputs, float *const *outputs, int frames) SS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
