"""Drives the built library from Python with ctypes, the way the song
server loads it: planar float blocks, one pointer per channel.

Usage: ctypes_test.py LIBRARY
"""

import ctypes
import math
import sys
import unittest

LIBRARY = ""
RATE = 44100.0
FloatPointer = ctypes.POINTER(ctypes.c_float)


def load(path):
    library = ctypes.CDLL(path)
    library.ss_new.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_double, ctypes.c_double]
    library.ss_new.restype = ctypes.c_void_p
    library.ss_delete.argtypes = [ctypes.c_void_p]
    library.ss_delete.restype = None
    library.ss_latency.argtypes = [ctypes.c_void_p]
    library.ss_latency.restype = ctypes.c_int
    library.ss_process.argtypes = [ctypes.c_void_p, ctypes.POINTER(FloatPointer),
                                   ctypes.POINTER(FloatPointer), ctypes.c_int]
    library.ss_process.restype = None
    return library


def shift(library, handle, channels, block):
    """Streams the planar lists `channels` through the handle, `block`
    frames per call; every call must fill its whole output block."""
    count = len(channels)
    frames = len(channels[0])
    result = [[] for _ in range(count)]
    for start in range(0, frames, block):
        n = min(block, frames - start)
        inputs = [(ctypes.c_float * n)(*channel[start:start + n]) for channel in channels]
        outputs = [(ctypes.c_float * n)(*([math.nan] * n)) for _ in range(count)]
        library.ss_process(handle,
                           (FloatPointer * count)(*[ctypes.cast(b, FloatPointer) for b in inputs]),
                           (FloatPointer * count)(*[ctypes.cast(b, FloatPointer) for b in outputs]),
                           n)
        for c, out in enumerate(outputs):
            values = list(out)
            if any(math.isnan(v) for v in values):
                raise AssertionError(f"call at frame {start}: output block of {n} not filled")
            result[c].extend(values)
    return result


def frequency(signal, begin):
    """Frequency from the interpolated rising zero crossings."""
    crossings = []
    for i in range(begin + 1, len(signal)):
        a, b = signal[i - 1], signal[i]
        if a < 0 <= b:
            crossings.append(i - 1 + a / (a - b))
    return (len(crossings) - 1) * RATE / (crossings[-1] - crossings[0])


def rms(signal):
    return math.sqrt(sum(v * v for v in signal) / len(signal))


class CtypesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library = load(LIBRARY)

    def test_stereo_tone_up_three_semitones(self):
        lib = self.library
        frames = int(RATE)
        tone = [0.5 * math.sin(2 * math.pi * 440 * i / RATE) for i in range(frames)]
        handle = lib.ss_new(2, 0, RATE, 3.0)
        self.assertTrue(handle)
        try:
            latency = lib.ss_latency(handle)
            self.assertGreater(latency, 0)
            self.assertLess(latency, RATE / 4)
            left, right = shift(lib, handle, [tone, [0.0] * frames], 4096)
            self.assertEqual(lib.ss_latency(handle), latency)
        finally:
            lib.ss_delete(handle)

        settled = latency + int(RATE / 10)
        cents = 1200 * math.log2(frequency(left, settled) / (440 * 2 ** (3 / 12)))
        self.assertLess(abs(cents), 5)
        self.assertGreater(rms(left[settled:]), 0.2)
        self.assertLess(max(abs(v) for v in right), 1e-6)

    def test_formant_handle_streams_in_odd_blocks(self):
        lib = self.library
        frames = 20000
        tone = [0.3 * math.sin(2 * math.pi * 220 * i / RATE) for i in range(frames)]
        handle = lib.ss_new(1, 1, RATE, -5.0)
        try:
            (out,) = shift(lib, handle, [tone], 333)
        finally:
            lib.ss_delete(handle)
        self.assertEqual(len(out), frames)
        self.assertTrue(all(math.isfinite(v) for v in out))

    def test_delete_accepts_none(self):
        self.library.ss_delete(None)


if __name__ == "__main__":
    LIBRARY = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
