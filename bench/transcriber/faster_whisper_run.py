"""One file through faster-whisper (CTranslate2), for trascrivi_engines_bench.

    python faster_whisper_run.py MODEL_DIR AUDIO LANGUAGE COMPUTE_TYPE THREADS CPU_FILE

Writes the words to standard output as trascrivi does ("start end word", a
word a line, seconds with two decimals) and the CPU seconds the process
spent after its imports (loading the model and decoding the audio included) into CPU_FILE, so
that the interpreter's own start does not count against the peer. Decoding
as faster-whisper does by default: beam search of 5 with its temperature
fallback, the previous text as prompt, no voice activity filter; word times
from its alignment heads.
"""

import subprocess
import sys
import time

import numpy
from faster_whisper import WhisperModel


def main():
    model_dir, audio, language, compute_type, threads, cpu_file = sys.argv[1:7]
    start = time.process_time()
    model = WhisperModel(model_dir, device="cpu", compute_type=compute_type, cpu_threads=int(threads), num_workers=1)
    # Handed over as an array: the current release's own decoding fails
    # with the PyAV that pip gives it (av.open(metadata_errors=...)).
    raw = subprocess.run(["sox", audio, "-t", "f32", "-r", "16000", "-c", "1", "-"], check=True,
                         capture_output=True).stdout
    samples = numpy.frombuffer(raw, dtype=numpy.float32)
    segments, _ = model.transcribe(samples, language=language, beam_size=5, word_timestamps=True)
    lines = []
    for segment in segments:
        for word in segment.words or []:
            text = word.word.strip()
            if text:
                lines.append("%.2f %.2f %s\n" % (word.start, word.end, text))
    sys.stdout.write("".join(lines))
    with open(cpu_file, "w") as out:
        out.write("%.6f\n" % (time.process_time() - start))


if __name__ == "__main__":
    main()
