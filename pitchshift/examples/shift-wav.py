#!/usr/bin/env python3
"""Transposes a WAV file with the pitch-shift library, the way the song
server calls it: ctypes, planar float blocks.

    shift-wav.py LIBRARY INPUT.wav OUTPUT.wav SEMITONES [--formants]

INPUT.wav holds 16- or 24-bit PCM or 32-bit float samples (plain or
WAVE_FORMAT_EXTENSIBLE), at any rate and channel count; OUTPUT.wav gets the
same format, rate, channels and length. The library's latency is taken out
by feeding that much silence after the end and dropping as much from the
start. Where a PCM output would clip, the whole output is scaled down once,
and the program says by how much; float output is written as it comes.
"""

import array
import ctypes
import math
import struct
import sys

Floats = ctypes.POINTER(ctypes.c_float)

PCM = 1
IEEE_FLOAT = 3
EXTENSIBLE = 0xFFFE
# The last 14 bytes of the sub-format GUID of WAVE_FORMAT_EXTENSIBLE, the same
# for every format code that its first two bytes carry.
GUID_TAIL = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"


class FormatError(Exception):
    """A file this program cannot read; the text says why."""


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


def describe(code, bits):
    if code == PCM:
        return f"{bits}-bit PCM"
    if code == IEEE_FLOAT:
        return f"{bits}-bit float"
    return f"format code {code} with {bits} bits"


def read_wav(path):
    """(format code, bits, channels, rate, interleaved floats) of a WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise FormatError("not a WAV file")
    fmt = None
    samples = None
    position = 12
    while position + 8 <= len(data):
        chunk, size = struct.unpack_from("<4sI", data, position)
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            if len(body) < 16:
                raise FormatError("damaged format chunk")
            code, channels, rate, _, align, bits = struct.unpack_from("<HHIIHH", body)
            if code == EXTENSIBLE:
                if len(body) < 40 or body[26:40] != GUID_TAIL:
                    raise FormatError("unknown WAVE_FORMAT_EXTENSIBLE sub-format")
                code = struct.unpack_from("<H", body, 24)[0]
            fmt = (code, channels, rate, align, bits)
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise FormatError("no format or no data chunk")
    code, channels, rate, align, bits = fmt
    if (code, bits) not in ((PCM, 16), (PCM, 24), (IEEE_FLOAT, 32)):
        raise FormatError(f"{describe(code, bits)} is not handled (16- or 24-bit PCM, or 32-bit float)")
    if channels < 1 or rate < 1 or align != channels * bits // 8:
        raise FormatError("damaged format chunk")
    samples = samples[:len(samples) - len(samples) % align]
    return code, bits, channels, rate, decode(samples, code, bits)


def native(values):
    if sys.byteorder == "big":
        values.byteswap()
    return values


def decode(raw, code, bits):
    if code == IEEE_FLOAT:
        return list(native(array.array("f", raw)))
    if bits == 16:
        return [v / 32768 for v in native(array.array("h", raw))]
    # 24 bits: each sample becomes the top three bytes of a 32-bit integer.
    wide = bytearray(len(raw) // 3 * 4)
    wide[1::4], wide[2::4], wide[3::4] = raw[0::3], raw[1::3], raw[2::3]
    return [v / 2147483648 for v in native(array.array("i", bytes(wide)))]


def encode(values, code, bits):
    if code == IEEE_FLOAT:
        return native(array.array("f", values)).tobytes()
    scale = 2 ** (bits - 1)
    top = scale - 1
    ints = [max(-scale, min(top, round(v * scale))) for v in values]
    if bits == 16:
        return native(array.array("h", ints)).tobytes()
    wide = native(array.array("i", [v << 8 for v in ints])).tobytes()
    raw = bytearray(len(ints) * 3)
    raw[0::3], raw[1::3], raw[2::3] = wide[1::4], wide[2::4], wide[3::4]
    return bytes(raw)


def write_wav(path, code, bits, channels, rate, values):
    body = encode(values, code, bits)
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", code, channels, rate, rate * align, align, bits)
    # A float file carries the fact chunk that the format asks for.
    fact = struct.pack("<4sII", b"fact", 4, len(values) // channels) if code == IEEE_FLOAT else b""
    header = struct.pack("<4sI4s", b"RIFF", 4 + 8 + len(fmt) + len(fact) + 8 + len(body) + (len(body) & 1), b"WAVE")
    with open(path, "wb") as f:
        f.write(header + struct.pack("<4sI", b"fmt ", len(fmt)) + fmt + fact)
        f.write(struct.pack("<4sI", b"data", len(body)) + body + (b"\x00" if len(body) & 1 else b""))


def shift(lib, planar, rate, semitones, keep_formants):
    """The planar channels transposed, latency taken out, same length."""
    channels, frames = len(planar), len(planar[0])
    handle = lib.ss_new(channels, keep_formants, rate, semitones)
    latency = lib.ss_latency(handle)
    total = frames + latency
    planar_in = [(ctypes.c_float * total)() for _ in range(channels)]
    planar_out = [(ctypes.c_float * total)() for _ in range(channels)]
    for c in range(channels):
        planar_in[c][:frames] = planar[c]
    block = 4096
    for start in range(0, total, block):
        n = min(block, total - start)
        inputs = (Floats * channels)(*[ctypes.cast(ctypes.addressof(b) + 4 * start, Floats) for b in planar_in])
        outputs = (Floats * channels)(*[ctypes.cast(ctypes.addressof(b) + 4 * start, Floats) for b in planar_out])
        lib.ss_process(handle, inputs, outputs, n)
    lib.ss_delete(handle)
    return [list(planar_out[c][latency:total]) for c in range(channels)]


def main(argv):
    if len(argv) not in (5, 6) or (len(argv) == 6 and argv[5] != "--formants"):
        sys.exit(__doc__)
    source, target = argv[2], argv[3]
    try:
        semitones = float(argv[4])
    except ValueError:
        sys.exit(f"shift-wav.py: {argv[4]}: not a number of semitones")
    if not math.isfinite(semitones):
        sys.exit(f"shift-wav.py: {argv[4]}: not a number of semitones")
    keep_formants = 1 if len(argv) == 6 else 0
    try:
        code, bits, channels, rate, interleaved = read_wav(source)
    except OSError as error:
        sys.exit(f"shift-wav.py: {source}: {error.strerror}")
    except FormatError as error:
        sys.exit(f"shift-wav.py: {source}: {error}")
    try:
        lib = load(argv[1])
    except OSError as error:
        sys.exit(f"shift-wav.py: {argv[1]}: {error}")

    planar = [interleaved[c::channels] for c in range(channels)]
    shifted = shift(lib, planar, rate, semitones, keep_formants) if planar[0] else planar

    if code == PCM:
        # The largest value the format holds; above it the output would clip.
        limit = (2 ** (bits - 1) - 1) / 2 ** (bits - 1)
        peak = max((abs(v) for channel in shifted for v in channel), default=0.0)
        if peak > limit:
            gain = limit / peak
            shifted = [[v * gain for v in channel] for channel in shifted]
            print(f"shift-wav.py: the shifted audio peaks {20 * math.log10(peak):+.2f} dBFS; "
                  f"scaled down by {-20 * math.log10(gain):.2f} dB (x{gain:.4f}) to keep it from clipping")

    out = [0.0] * (len(shifted[0]) * channels)
    for c in range(channels):
        out[c::channels] = shifted[c]
    try:
        write_wav(target, code, bits, channels, rate, out)
    except OSError as error:
        sys.exit(f"shift-wav.py: {target}: {error.strerror}")


if __name__ == "__main__":
    main(sys.argv)
