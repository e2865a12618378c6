#!/usr/bin/env python3
"""Transposes a 16-bit PCM WAV file with the pitch-shift library, the way the
song server calls it: ctypes, planar float blocks.

    shift-wav.py LIBRARY INPUT.wav OUTPUT.wav SEMITONES [--formants]

The output has the input's length; the library's latency is taken out by
feeding that much silence after the end and dropping as much from the start.
"""

import array
import ctypes
import sys
import wave

Floats = ctypes.POINTER(ctypes.c_float)


def load(path):
    lib = ctypes.CDLL(path)
    lib.ss_new.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_double, ctypes.c_double]
    lib.ss_new.restype = ctypes.c_void_p
    lib.ss_delete.argtypes = [ctypes.c_void_p]
    lib.ss_delete.restype = None
    lib.ss_latency.argtypes = [ctypes.c_void_p]
    lib.ss_latency.restype = ctypes.c_int
    lib.ss_process.argtypes = [ctypes.c_void_p, ctypes.POINTER(Floats), ctypes.POINTER(Floats), ctypes.c_int]
    lib.ss_process.restype = None
    return lib


def main(argv):
    if len(argv) not in (5, 6) or (len(argv) == 6 and argv[5] != "--formants"):
        sys.exit(__doc__)
    lib = load(argv[1])
    source, target, semitones = argv[2], argv[3], float(argv[4])
    keep_formants = 1 if len(argv) == 6 else 0

    with wave.open(source) as w:
        if w.getsampwidth() != 2:
            sys.exit(f"{source}: only 16-bit PCM is handled here")
        channels, rate, frames = w.getnchannels(), w.getframerate(), w.getnframes()
        pcm = array.array("h", w.readframes(frames))

    handle = lib.ss_new(channels, keep_formants, rate, semitones)
    latency = lib.ss_latency(handle)
    total = frames + latency
    planar_in = [(ctypes.c_float * total)() for _ in range(channels)]
    planar_out = [(ctypes.c_float * total)() for _ in range(channels)]
    for c in range(channels):
        planar_in[c][:frames] = [v / 32768 for v in pcm[c::channels]]

    block = 4096
    for start in range(0, total, block):
        n = min(block, total - start)
        inputs = (Floats * channels)(*[ctypes.cast(ctypes.addressof(b) + 4 * start, Floats) for b in planar_in])
        outputs = (Floats * channels)(*[ctypes.cast(ctypes.addressof(b) + 4 * start, Floats) for b in planar_out])
        lib.ss_process(handle, inputs, outputs, n)
    lib.ss_delete(handle)

    shifted = array.array("h", [0] * (frames * channels))
    for c in range(channels):
        shifted[c::channels] = array.array(
            "h", (max(-32768, min(32767, round(v * 32767))) for v in planar_out[c][latency:total]))
    with wave.open(target, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(shifted.tobytes())


if __name__ == "__main__":
    main(sys.argv)
