"""Reference log-mel energies with 128 mel rows (whisper-large-v3 and
-turbo's front end) from Hugging Face transformers' own feature extractor,
for LogMelSpectrogramTest: PocketSphinx's recording goforward.raw
(Debian's pocketsphinx-en-us test data), every fourth frame of the frames
that hold it, rounded to 1e-4, written to mel128-reference.json beside
this script.

    python mel128-reference.py   # with numpy and transformers, e.g. the
                                 # converting environment of
                                 # bench/transcriber/faster-whisper-env.sh

The extractor is made with feature_size=128, as the model's
preprocessor_config.json has it; nothing is downloaded.
"""

import json
import os

import numpy as np
from transformers import WhisperFeatureExtractor

here = os.path.dirname(os.path.abspath(__file__))
samples = np.fromfile("/usr/share/pocketsphinx/test/data/goforward.raw", dtype="<i2").astype(np.float32) / 32768.0

extractor = WhisperFeatureExtractor(feature_size=128)
mel = extractor(samples, sampling_rate=16000, return_tensors="np").input_features[0]  # 128 x 3000
frames = (len(samples) + 159) // 160 + 1
step = 4
reference = {
    "rows": 128,
    "frames": frames,
    "step": step,
    "silence": round(float(mel[0, -1]), 4),
    "mel": [[round(float(v), 4) for v in mel[m, :frames:step]] for m in range(128)],
}
with open(os.path.join(here, "mel128-reference.json"), "w") as out:
    json.dump(reference, out, separators=(",", ":"))
print("written", os.path.join(here, "mel128-reference.json"))
