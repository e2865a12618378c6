"""Many files through faster-whisper, the model loaded once, for songs-bench.sh.

    python faster_whisper_songs.py MODEL_DIR THREADS OUT_SUFFIX FILE:LANGUAGE...

As a user of the current release runs it: the audio handed over as a
float32 array at 16 kHz (sox decodes it), beam search of 5 with its
temperature fallback, the previous text as prompt, word times, no voice
activity filter. For each FILE writes FILE.OUT_SUFFIX.txt ("start end word"
a line, as trascrivi does) and FILE.OUT_SUFFIX.time: the CPU seconds of
that file alone, 0 (user and system are not told apart here), 0 (the
process's peak memory is measured around it, not per file) and the wall
seconds of that file.
"""

import subprocess
import sys
import time

import numpy
from faster_whisper import WhisperModel


def main():
    model_dir, threads, suffix = sys.argv[1:4]
    model = WhisperModel(model_dir, device="cpu", compute_type="int8", cpu_threads=int(threads), num_workers=1)
    for item in sys.argv[4:]:
        path, language = item.rsplit(":", 1)
        raw = subprocess.run(["sox", path, "-t", "f32", "-r", "16000", "-c", "1", "-"], check=True,
                             capture_output=True).stdout
        audio = numpy.frombuffer(raw, dtype=numpy.float32)
        start = time.process_time()
        began = time.perf_counter()
        segments, _ = model.transcribe(audio, language=language, beam_size=5, word_timestamps=True)
        lines = []
        for segment in segments:
            for word in segment.words or []:
                text = word.word.strip()
                if text:
                    lines.append("%.2f %.2f %s\n" % (word.start, word.end, text))
        spent = time.process_time() - start
        waited = time.perf_counter() - began
        with open(f"{path[:-4]}.{suffix}.txt", "w") as out:
            out.write("".join(lines))
        with open(f"{path[:-4]}.{suffix}.time", "w") as out:
            out.write("%.6f 0 0 %.6f\n" % (spent, waited))


if __name__ == "__main__":
    main()
