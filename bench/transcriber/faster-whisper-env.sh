#!/usr/bin/env bash
# Makes the virtual environment that trascrivi_engines_bench runs
# faster-whisper (CTranslate2) from, beside trascrivi, and converts the
# Whisper models it is asked for into CTranslate2's format there. Only on
# request: nothing in the build, the tests or CI calls it.
#
#   bash bench/transcriber/faster-whisper-env.sh [tiny base small]
#
# FASTER_WHISPER_HOME (default ~/.cache/trascrivi-bench) holds the
# environment (venv/) and the converted models (ct2/whisper-<size>/).
#
# The hub serves the models in Hugging Face's format only, so
# ct2-transformers-converter makes CTranslate2's from them; it loads the
# model through transformers, which needs torch. PyTorch's own CPU wheel
# index cannot be reached from here and PyPI's Linux wheels pull in
# gigabytes of CUDA, so torch is Debian's (python3-torch, CPU only), seen
# by the environment through --system-site-packages, with numpy kept at
# Debian's major version, a transformers release that still runs on torch
# 1.13, and CTranslate2 4.6.0, the last whose converter hands that
# transformers the argument it knows (torch_dtype; later ones pass dtype).
set -euo pipefail

home="${FASTER_WHISPER_HOME:-$HOME/.cache/trascrivi-bench}"
venv="$home/venv"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(tiny base small)

if ! /usr/bin/python3 -c 'import torch' 2>/dev/null; then
    apt-get install -y --no-install-recommends python3-torch python3-venv
fi
if [ ! -x "$venv/bin/python" ]; then
    mkdir -p "$home"
    /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
if ! "$venv/bin/python" -c 'import faster_whisper, transformers, ctranslate2
assert ctranslate2.__version__ == "4.6.0"' 2>/dev/null; then
    "$venv/bin/pip" install -q 'numpy<2' 'faster-whisper==1.2.1' 'ctranslate2==4.6.0' 'transformers>=4.40,<4.45'
fi
"$venv/bin/python" -c 'import ctranslate2, faster_whisper, torch, transformers
print("faster-whisper", faster_whisper.__version__, "ctranslate2", ctranslate2.__version__,
      "torch", torch.__version__, "transformers", transformers.__version__)'

for size in "${sizes[@]}"; do
    out="$home/ct2/whisper-$size"
    if [ -f "$out/model.bin" ]; then
        echo "faster-whisper: $out already converted"
        continue
    fi
    rm -rf "$out.partial"
    # 32-bit weights; the benchmark picks int8 or float32 when it loads them.
    "$venv/bin/ct2-transformers-converter" --model "openai/whisper-$size" --output_dir "$out.partial" \
        --copy_files tokenizer.json preprocessor_config.json
    mv -T "$out.partial" "$out"
    echo "faster-whisper: openai/whisper-$size converted into $out"
done
