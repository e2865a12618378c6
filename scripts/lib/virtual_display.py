"""An X display of one's own (Xvfb) for the tests, benchmarks and scripts
written in Python. Xvfb chooses a free display number itself and writes it
to a pipe once it accepts clients (-displayfd), so no number is guessed and
no socket is polled: a slow start on a busy machine is simply waited for."""

import os
import select
import subprocess
import time


class XvfbError(RuntimeError):
    pass


def start_xvfb(screen="1400x1000x24", stdout=None, stderr=None, limit=300):
    """Starts Xvfb; returns (process, display name such as ":12").

    limit bounds only a server that neither comes up nor exits (it is then
    killed): a slow start is waited for."""
    read_end, write_end = os.pipe()
    try:
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
    finally:
        os.close(write_end)
    data = b""
    end = time.monotonic() + limit
    try:
        # Xvfb writes "N\n"; the pipe reaches its end when Xvfb exits.
        while not data.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                break
            chunk = os.read(read_end, 32)
            if not chunk:
                break
            data += chunk
    finally:
        os.close(read_end)
    number = data.strip()
    if not number.isdigit():
        if process.poll() is None:
            process.kill()
        code = process.wait()
        raise XvfbError("Xvfb did not start (exit status %s)" % code)
    return process, ":" + number.decode()
