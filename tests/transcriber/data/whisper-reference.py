"""Reference figures of openai/whisper-tiny from Hugging Face transformers,
for WhisperModelTest: the encoder's output and the decoder's logits on
PocketSphinx's recording goforward.raw (Debian's pocketsphinx-en-us test
data), written to whisper-tiny-reference.json beside this script.

    python whisper-reference.py   # with torch and transformers, e.g. the
                                  # converting environment of
                                  # bench/transcriber/faster-whisper-env.sh

The log-mel input is computed by transformers' own feature extractor and
stored too (as its 80 x 3000 values rounded to 1e-4 would be large, only
the 300 frames that hold the recording are stored; the rest is the
extractor's value for silence), so that the test feeds both the same.
"""

import json
import os

import numpy as np
import torch
from transformers import WhisperFeatureExtractor, WhisperForConditionalGeneration

torch.set_num_threads(1)
here = os.path.dirname(os.path.abspath(__file__))
samples = np.fromfile("/usr/share/pocketsphinx/test/data/goforward.raw", dtype="<i2").astype(np.float32) / 32768.0

extractor = WhisperFeatureExtractor.from_pretrained("openai/whisper-tiny")
mel = extractor(samples, sampling_rate=16000, return_tensors="pt").input_features  # 1 x 80 x 3000
frames = (len(samples) + 159) // 160 + 1
silence = float(mel[0, 0, -1])
assert torch.all(mel[0, :, frames:] == silence)

model = WhisperForConditionalGeneration.from_pretrained("openai/whisper-tiny", torch_dtype=torch.float32).eval()
# <|startoftranscript|> <|en|> <|transcribe|> <|notimestamps|> " Go" " forward"
tokens = [50258, 50259, 50359, 50363, 1037, 2128]
with torch.no_grad():
    encoded = model.model.encoder(mel).last_hidden_state[0]  # 1500 x 384
    logits = model(input_features=mel, decoder_input_ids=torch.tensor([tokens])).logits[0]  # 6 x 51865

# Encoder values at spread positions and columns; every logit of each
# position would be 2 MB, so each position's 20 largest and 200 spread ones.
rows = list(range(0, 1500, 97)) + [1499]
columns = list(range(0, 384, 29)) + [383]
spread = list(range(0, 51865, 263))
reference = {
    "model": "openai/whisper-tiny",
    "frames": frames,
    "silence": silence,
    "mel": [[round(float(v), 4) for v in mel[0, m, :frames]] for m in range(80)],
    "tokens": tokens,
    "encoder": [[r, c, float(encoded[r, c])] for r in rows for c in columns],
    "logits": [],
}
for position in range(len(tokens)):
    row = logits[position]
    top = torch.topk(row, 20).indices.tolist()
    reference["logits"].append({"top": top, "values": {str(t): float(row[t]) for t in sorted(set(top + spread))}})
with open(os.path.join(here, "whisper-tiny-reference.json"), "w") as out:
    json.dump(reference, out, separators=(",", ":"))
print("written", os.path.join(here, "whisper-tiny-reference.json"))
