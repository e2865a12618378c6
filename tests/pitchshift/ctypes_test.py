"""Drives the built library from Python with ctypes, the way the song
server loads it: planar float blocks, one pointer per channel.

Usage: ctypes_test.py LIBRARY EXAMPLE_SCRIPT
"""

import array
import ctypes
import importlib.util
import math
import os
import struct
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

    def test_a_handle_that_cannot_be_made_is_none_and_is_accepted(self):
        # 100,000 channels: more than the library makes a handle for. The
        # interpreter lives on, and None goes through the other functions.
        lib = self.library
        handle = lib.ss_new(100000, 0, RATE, 3.0)
        self.assertIsNone(handle)
        self.assertEqual(lib.ss_latency(handle), 0)
        out = (ctypes.c_float * 4)(*([7.0] * 4))
        blocks = (FloatPointer * 1)(ctypes.cast(out, FloatPointer))
        lib.ss_process(handle, blocks, blocks, 4)
        self.assertEqual(list(out), [7.0] * 4)
        lib.ss_delete(handle)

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


def write_wav(path, code, bits, channels, rate, interleaved, extensible=False):
    """A WAV file written by hand, so that formats the wave module cannot
    write (24-bit WAVE_FORMAT_EXTENSIBLE, 32-bit float) can be tested."""
    if code == 3:
        body = array.array("f", interleaved).tobytes()
    elif bits == 16:
        body = array.array("h", interleaved).tobytes()
    else:
        body = b"".join(struct.pack("<i", v)[0:3] for v in interleaved)
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else code, channels, rate, rate * align, align, bits)
    if extensible:
        guid = struct.pack("<H", code) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        fmt += struct.pack("<HHI", 22, bits, (1 << channels) - 1) + guid
    chunks = struct.pack("<4sI", b"fmt ", len(fmt)) + fmt + struct.pack("<4sI", b"data", len(body)) + body
    with open(path, "wb") as f:
        f.write(struct.pack("<4sI4s", b"RIFF", 4 + len(chunks), b"WAVE") + chunks)


def read_wav(path):
    """(format code, bits, channels, rate, samples as fractions of full scale)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[0:4] == b"RIFF" and data[8:12] == b"WAVE"
    position, fmt, body = 12, None, None
    while position + 8 <= len(data):
        chunk, size = struct.unpack_from("<4sI", data, position)
        if chunk == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, position + 8)
        elif chunk == b"data":
            body = data[position + 8:position + 8 + size]
        position += 8 + size + (size & 1)
    code, channels, rate, _, _, bits = fmt
    if code == 3:
        values = list(array.array("f", body))
    elif bits == 16:
        values = [v / 32768 for v in array.array("h", body)]
    else:
        values = [struct.unpack("<i", b"\x00" + body[i:i + 3])[0] / 2 ** 31 for i in range(0, len(body), 3)]
    return code, bits, channels, rate, values


class ShiftWavTest(unittest.TestCase):
    """The example as a user runs it: formats in and out, clipping, errors."""

    def run_example(self, source, target, *arguments):
        return subprocess.run([sys.executable, EXAMPLE, LIBRARY, source, target, *arguments],
                              capture_output=True, text=True)

    def test_formats_keep_their_format_and_pitch(self):
        frames = int(RATE / 2)
        tone = [0.4 * math.sin(2 * math.pi * 440 * i / RATE) for i in range(frames)]
        cases = [
            ("24-bit extensible", 1, 24, True, [round(v * 2 ** 23) for v in tone]),
            ("24-bit plain", 1, 24, False, [round(v * 2 ** 23) for v in tone]),
            ("32-bit float", 3, 32, False, tone),
            ("32-bit float extensible", 3, 32, True, tone),
            ("16-bit extensible", 1, 16, True, [round(v * 2 ** 15) for v in tone]),
        ]
        for name, code, bits, extensible, samples in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                source = os.path.join(folder, "in.wav")
                target = os.path.join(folder, "out.wav")
                write_wav(source, code, bits, 1, int(RATE), samples, extensible)
                result = self.run_example(source, target, "-12")
                self.assertEqual(result.returncode, 0, result.stderr)
                out_code, out_bits, channels, rate, values = read_wav(target)
                self.assertEqual((out_code, out_bits, channels, rate, len(values)), (code, bits, 1, int(RATE), frames))
                self.assertGreater(rms(values[int(RATE / 20):int(RATE / 10)]), 0.1)
                cents = 1200 * math.log2(frequency(values, int(RATE / 20)) / 220)
                self.assertLess(abs(cents), 5)

    def test_output_that_would_clip_is_scaled_down_once(self):
        # A bright chord peaking at -0.3 dBFS: shifted with formants kept,
        # its partials meet in other phases and its peaks grow past full
        # scale. By how much, and at which shift, depends on the engine:
        # the first shift of a few at which the library's own output
        # passes full scale is the one the example gets.
        frames = int(RATE / 2)
        chord = [sum(math.sin(2 * math.pi * f * h * i / RATE + h) / h for f in (220, 277, 330) for h in range(1, 9))
                 for i in range(frames)]
        peak = max(abs(v) for v in chord)
        scaled = [v / peak * 10 ** (-0.3 / 20) for v in chord]
        lib = load(LIBRARY)
        semitones = None
        for candidate in (5, -5, 7, -7, 3, -3):
            handle = lib.ss_new(1, 1, RATE, float(candidate))
            try:
                loudest = max(abs(v) for v in shift(lib, handle, [scaled], 4096)[0])
            finally:
                lib.ss_delete(handle)
            if loudest > 1.0:
                semitones = candidate
                break
        self.assertIsNotNone(semitones, "no shift takes the chord past full scale")
        for bits in (16, 24):
            with self.subTest(bits=bits), tempfile.TemporaryDirectory() as folder:
                source = os.path.join(folder, "in.wav")
                target = os.path.join(folder, "out.wav")
                full = 2 ** (bits - 1)
                write_wav(source, 1, bits, 1, int(RATE), [round(v / peak * 10 ** (-0.3 / 20) * (full - 1)) for v in chord])
                result = self.run_example(source, target, str(semitones), "--formants")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("scaled down by", result.stdout)
                _, _, _, _, values = read_wav(target)
                largest = max(abs(v) for v in values)
                # The loudest sample lands on full scale, no other one.
                self.assertAlmostEqual(largest, (full - 1) / full, delta=1.5 / full)
                self.assertLessEqual(sum(1 for v in values if abs(v) >= (full - 1) / full), 1)

    def test_bad_input_gets_its_own_message(self):
        with tempfile.TemporaryDirectory() as folder:
            eight = os.path.join(folder, "eight.wav")
            with wave.open(eight, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(1)
                w.setframerate(8000)
                w.writeframes(bytes(800))
            text = os.path.join(folder, "text.wav")
            with open(text, "w") as f:
                f.write("not audio at all\n")
            adpcm = os.path.join(folder, "adpcm.wav")
            write_wav(adpcm, 1, 16, 1, 8000, [0] * 100)
            with open(adpcm, "r+b") as f:
                f.seek(20)
                f.write(struct.pack("<H", 2))
            cases = [
                (eight, ["-3"], "8-bit PCM is not handled"),
                (text, ["-3"], "not a WAV file"),
                (adpcm, ["-3"], "format code 2 with 16 bits is not handled"),
                (os.path.join(folder, "missing.wav"), ["-3"], "No such file"),
                (eight, ["three"], "not a number of semitones"),
            ]
            for source, arguments, message in cases:
                with self.subTest(message):
                    target = os.path.join(folder, "out.wav")
                    result = self.run_example(source, target, *arguments)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(message, result.stderr)
                    self.assertNotIn("Traceback", result.stderr)
                    self.assertFalse(os.path.exists(target))


if __name__ == "__main__":
    LIBRARY, EXAMPLE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
