#!/usr/bin/env bash
# Makes the virtual environment that trascrivi_engines_bench runs
# faster-whisper (CTranslate2) from, beside trascrivi, and converts the
# Whisper models it is asked for into CTranslate2's format there. Only on
# request: nothing in the build, the tests or CI calls it.
#
#   bash bench/transcriber/faster-whisper-env.sh [tiny base small]
#
# FASTER_WHISPER_HOME (default ~/.cache/trascrivi-bench) holds two
# environments and the converted models (ct2/whisper-<size>-<type>/, type
# float32 or int8): venv/ runs faster-whisper as a user installs it (pip,
# nothing else), venv-convert/ converts the models.
#
# The hub serves the models in Hugging Face's format only, so
# ct2-transformers-converter makes CTranslate2's from them; it loads the
# model through transformers, which needs torch. PyTorch's own CPU wheel
# index cannot be reached from here and PyPI's Linux wheels pull in
# gigabytes of CUDA, so torch is Debian's (python3-torch, CPU only), seen
# by the converting environment through --system-site-packages, with
# numpy kept at Debian's major version, a transformers release that still
# runs on torch 1.13, and CTranslate2 4.6.0, the last whose converter hands
# that transformers the argument it knows (torch_dtype; later ones pass
# dtype). The running environment has the same CTranslate2 and no torch:
# CTranslate2 imports its converters, and with them torch where it finds it.
set -euo pipefail

home="${FASTER_WHISPER_HOME:-$HOME/.cache/trascrivi-bench}"
venv="$home/venv"
convert="$home/venv-convert"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(tiny base small)
mkdir -p "$home"

if ! /usr/bin/python3 -c 'import torch' 2>/dev/null; then
    apt-get install -y --no-install-recommends python3-torch python3-venv
fi
[ -x "$convert/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$convert"
if ! "$convert/bin/python" -c 'import transformers, ctranslate2
assert ctranslate2.__version__ == "4.6.0"' 2>/dev/null; then
    "$convert/bin/pip" install -q 'numpy<2' 'ctranslate2==4.6.0' 'transformers>=4.40,<4.45'
fi
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv "$venv"
if ! "$venv/bin/python" -c 'import faster_whisper, ctranslate2
assert ctranslate2.__version__ == "4.6.0"' 2>/dev/null; then
    "$venv/bin/pip" install -q 'faster-whisper==1.2.1' 'ctranslate2==4.6.0'
fi
"$venv/bin/python" -c 'import ctranslate2, faster_whisper, sys
assert not any(name == "torch" for name in sys.modules)
print("faster-whisper", faster_whisper.__version__, "ctranslate2", ctranslate2.__version__)'

# Each size twice: with 32-bit weights (the float32 column) and quantised
# to 8 bits ahead (the int8 column), as faster-whisper's own models come,
# so that loading them costs it no conversion.
for size in "${sizes[@]}"; do
    for type in float32 int8; do
        out="$home/ct2/whisper-$size-$type"
        if [ -f "$out/model.bin" ]; then
            echo "faster-whisper: $out already converted"
            continue
        fi
        rm -rf "$out.partial"
        "$convert/bin/ct2-transformers-converter" --model "openai/whisper-$size" --output_dir "$out.partial" \
            --quantization "$type" --copy_files tokenizer.json preprocessor_config.json
        mv -T "$out.partial" "$out"
        echo "faster-whisper: openai/whisper-$size converted into $out"
    done
done
