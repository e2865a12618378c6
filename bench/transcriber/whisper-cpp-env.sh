#!/usr/bin/env bash
# Builds whisper.cpp from its source and makes its models from the same hub
# weights that trascrivi and faster-whisper load, quantised to q8_0, for
# songs-bench.sh's third column. Only on request: nothing in the build, the
# tests or CI calls it, and nothing of whisper.cpp enters the repository.
#
#   bash bench/transcriber/whisper-cpp-env.sh SOURCE [tiny base small large-v3-turbo]
#
# SOURCE is a checkout of whisper.cpp at the release to measure (its tag
# checked out, or a tree unpacked from it). The build goes to
# FASTER_WHISPER_HOME/whisper.cpp/build (default ~/.cache/trascrivi-bench),
# in Release, with the instruction sets of this machine (its default), and
# the models to FASTER_WHISPER_HOME/whisper.cpp/models/ggml-<size>-q8_0.bin.
#
# whisper.cpp converts the hub's checkpoints with its
# models/convert-h5-to-ggml.py, which loads them through transformers and
# torch (the converting environment of faster-whisper-env.sh, made first if
# missing) and reads the mel filters from a copy of openai-whisper's
# assets (its package from PyPI, unpacked, not installed); its quantize
# tool then makes the 8-bit form.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: whisper-cpp-env.sh SOURCE [SIZES...]" >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(tiny base small)
here=$(cd "$(dirname "$0")" && pwd)
home="${FASTER_WHISPER_HOME:-$HOME/.cache/trascrivi-bench}"
out="$home/whisper.cpp"
convert="$home/venv-convert"
mkdir -p "$out/models"

[ -x "$convert/bin/python" ] && "$convert/bin/python" -c 'import torch, transformers' 2>/dev/null \
    || bash "$here/faster-whisper-env.sh" "${sizes[0]}"

if [ ! -x "$out/build/bin/whisper-cli" ] || [ ! -x "$out/build/bin/whisper-quantize" ]; then
    cmake -S "$source_dir" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
        -DWHISPER_BUILD_TESTS=OFF > "$out/cmake.log"
    cmake --build "$out/build" -j "${JOBS:-4}" --target whisper-cli whisper-quantize > "$out/build.log"
fi
"$out/build/bin/whisper-cli" --version 2>&1 | head -n 3 || true
git -C "$source_dir" describe --tags 2>/dev/null > "$out/version" || basename "$source_dir" > "$out/version"
echo "whisper.cpp: $(cat "$out/version") built in $out/build"

assets="$out/openai-whisper"
if [ ! -f "$assets/whisper/assets/mel_filters.npz" ]; then
    rm -rf "$assets.partial"
    mkdir -p "$assets.partial/download"
    "$convert/bin/pip" download -q --no-deps --no-binary :all: -d "$assets.partial/download" openai-whisper
    tar -xzf "$assets.partial"/download/*.tar.gz -C "$assets.partial"
    mkdir -p "$assets.partial/whisper"
    cp -r "$assets.partial"/openai*whisper-*/whisper/assets "$assets.partial/whisper/"
    rm -rf "$assets"
    mv -T "$assets.partial" "$assets"
fi

for size in "${sizes[@]}"; do
    model="$out/models/ggml-$size-q8_0.bin"
    if [ -f "$model" ]; then
        echo "whisper.cpp: $model already made"
        continue
    fi
    snapshot=$("$convert/bin/python" -c "import sys
from huggingface_hub import snapshot_download
print(snapshot_download('openai/whisper-$size', allow_patterns=['*.json', '*.safetensors', '*.txt']))")
    work="$out/models/$size.partial"
    rm -rf "$work"
    mkdir -p "$work"
    "$convert/bin/python" "$source_dir/models/convert-h5-to-ggml.py" "$snapshot" "$assets" "$work" > "$work/convert.log"
    "$out/build/bin/whisper-quantize" "$work/ggml-model.bin" "$work/ggml-q8_0.bin" q8_0 > "$work/quantize.log" 2>&1
    mv "$work/ggml-q8_0.bin" "$model"
    rm -rf "$work"
    echo "whisper.cpp: openai/whisper-$size converted and quantised into $model"
done
