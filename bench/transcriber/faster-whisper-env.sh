#!/usr/bin/env bash
# Makes the virtual environments that the transcriber's benchmarks run
# faster-whisper (CTranslate2) from, as a user installs it today, and
# converts the Whisper models it is asked for into CTranslate2's format
# with the converter of that same CTranslate2. Only on request: nothing in
# the build, the tests or CI calls it.
#
#   bash bench/transcriber/faster-whisper-env.sh [tiny base small large-v3-turbo]
#
# FASTER_WHISPER_HOME (default ~/.cache/trascrivi-bench) holds two
# environments and the converted models (ct2/whisper-<size>-<type>/):
# venv/ runs faster-whisper as `pip install faster-whisper` gives it (the
# current release and whatever CTranslate2 it asks for, nothing pinned),
# venv-convert/ converts the models. CT2_TYPES (default "int8 float32";
# large-v3-turbo gets int8 alone unless asked) chooses the weight types.
#
# The hub serves the models in Hugging Face's format only, so
# ct2-transformers-converter makes CTranslate2's from them; it loads the
# model through transformers, which needs torch. The converting
# environment takes CTranslate2 at the running one's version, the current
# transformers and torch from PyPI (a download of some gigabytes, CUDA
# libraries among them that a CPU never uses; it stays in this cache). The
# running environment has no torch: CTranslate2 imports its converters,
# and with them torch where it finds it.
set -euo pipefail

home="${FASTER_WHISPER_HOME:-$HOME/.cache/trascrivi-bench}"
venv="$home/venv"
convert="$home/venv-convert"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(tiny base small)
mkdir -p "$home"

[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv "$venv"
"$venv/bin/python" -c 'import faster_whisper' 2>/dev/null || "$venv/bin/pip" install -q faster-whisper
runtime=$("$venv/bin/python" -c 'import ctranslate2; print(ctranslate2.__version__)')

[ -x "$convert/bin/python" ] || /usr/bin/python3 -m venv "$convert"
if ! "$convert/bin/python" -c "import torch, transformers, ctranslate2, safetensors
assert ctranslate2.__version__ == '$runtime'" 2>/dev/null; then
    "$convert/bin/pip" install -q "ctranslate2==$runtime" transformers torch safetensors
fi
"$venv/bin/python" -c 'import ctranslate2, faster_whisper, sys
assert not any(name == "torch" for name in sys.modules)
print("faster-whisper", faster_whisper.__version__, "ctranslate2", ctranslate2.__version__)'
"$convert/bin/python" -c 'import ctranslate2, transformers, torch
print("converter: ctranslate2", ctranslate2.__version__, "transformers", transformers.__version__, "torch", torch.__version__)'

# Each size with 8-bit weights (the int8 column), quantised ahead as
# faster-whisper's own models come, so that loading them costs it no
# conversion, and with 32-bit ones for the float32 column.
for size in "${sizes[@]}"; do
    types=${CT2_TYPES:-int8 float32}
    [ -n "${CT2_TYPES:-}" ] || [ "$size" != large-v3-turbo ] || types=int8
    for type in $types; do
        out="$home/ct2/whisper-$size-$type"
        if [ -f "$out/model.bin" ] && [ "$(cat "$out/converter-version" 2>/dev/null)" = "$runtime" ]; then
            echo "faster-whisper: $out already converted with CTranslate2 $runtime"
            continue
        fi
        rm -rf "$out.partial"
        "$convert/bin/ct2-transformers-converter" --model "openai/whisper-$size" --output_dir "$out.partial" \
            --quantization "$type" --copy_files tokenizer.json preprocessor_config.json
        echo "$runtime" > "$out.partial/converter-version"
        rm -rf "$out"
        mv -T "$out.partial" "$out"
        echo "faster-whisper: openai/whisper-$size converted into $out by CTranslate2 $runtime"
    done
done
