"""Drives the built library from Python with ctypes, the way the song
server loads it: planar float blocks, one pointer per channel.

Usage: ctypes_test.py LIBRARY EXAMPLE_SCRIPT
"""

import array
import ctypes
import importlib.util
import math
import os
import subprocess
import sys
import tempfile
import unittest
import wave

LIBRARY = ""
EXAMPLE = ""
RATE = 44100.0
FloatPointer = ctypes.POINTER(ctypes.c_float)


def load(path):
    """The library with the four functions declared by the example's own
    loader, so that the example and the test cannot drift apart."""
    spec = importlib.util.spec_from_file_location("shift_wav", EXAMPLE)
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    return example.load(path)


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

    def test_example_shifts_a_wav_file(self):
        frames = int(RATE / 2)
        tone = [round(12000 * math.sin(2 * math.pi * 440 * i / RATE)) for i in range(frames)]
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "tone.wav")
            target = os.path.join(folder, "shifted.wav")
            with wave.open(source, "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(int(RATE))
                w.writeframes(array.array("h", [v for v in tone for _ in (0, 1)]).tobytes())
            subprocess.run([sys.executable, EXAMPLE, LIBRARY, source, target, "-12"], check=True)
            with wave.open(target) as w:
                self.assertEqual((w.getnchannels(), w.getframerate(), w.getnframes()), (2, int(RATE), frames))
                pcm = array.array("h", w.readframes(frames))
        # The latency is taken out: the tone is there from the start.
        left = [v / 32768 for v in pcm[0::2]]
        self.assertGreater(rms(left[int(RATE / 20):int(RATE / 10)]), 0.1)
        cents = 1200 * math.log2(frequency(left, int(RATE / 20)) / 220)
        self.assertLess(abs(cents), 5)


if __name__ == "__main__":
    LIBRARY, EXAMPLE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
