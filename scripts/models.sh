#!/usr/bin/env bash
# Installs trascrivi's Whisper model ahead of its first use, with progress,
# where trascrivi looks for it: TRASCRIVI_MODELLO (default
# openai/whisper-small) into TRASCRIVI_MODELLI (default
# ~/.local/share/trascrivi/modelli, or under XDG_DATA_HOME). Like trascrivi
# it downloads into a temporary folder, checks every file against the size
# the hub gives and renames the folder into place, so a model is there
# whole or not at all. Where curl cannot reach the hub, the hub's own
# Python client (huggingface_hub, from PyPI, in a virtual environment of
# its own) tries instead. HF_ENDPOINT, HF_TOKEN and the other HF_HUB_*
# settings apply to both.
set -euo pipefail

model="${TRASCRIVI_MODELLO:-openai/whisper-small}"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
models="${TRASCRIVI_MODELLI:-$data/trascrivi/modelli}"
endpoint="${HF_ENDPOINT:-https://huggingface.co}"
endpoint="${endpoint%/}"
name="${model//\//--}"
target="$models/$name"
files=(config.json generation_config.json added_tokens.json vocab.json model.safetensors)

complete() {
    for f in "${files[@]}"; do [ -f "$1/$f" ] || return 1; done
}

if complete "$target"; then
    echo "models: $model already installed in $target"
    exit 0
fi
if [ "${HF_HUB_OFFLINE:-0}" = 1 ]; then
    echo "models: HF_HUB_OFFLINE=1, $model cannot be downloaded" >&2
    exit 1
fi

mkdir -p "$models"
partial="$models/.$name.parziale-$$"
trap 'rm -rf "$partial"' EXIT
rm -rf "$partial"
mkdir "$partial"

token="${HF_TOKEN:-${HF_HUB_TOKEN:-}}"
auth=()
[ -n "$token" ] && auth=(-H "Authorization: Bearer $token")

# The size the hub gives: X-Linked-Size for its large files, else the
# final Content-Length.
hub_size() {
    curl -sSIL --max-time "${HF_HUB_ETAG_TIMEOUT:-10}" "${auth[@]}" "$1" | tr -d '\r' |
        awk 'tolower($1) == "x-linked-size:" { linked = $2 } tolower($1) == "content-length:" { length_ = $2 }
             END { if (linked != "") print linked; else if (length_ != "") print length_; else exit 1 }'
}

with_curl() {
    for f in "${files[@]}"; do
        url="$endpoint/$model/resolve/main/$f"
        size="$(hub_size "$url")" || return 1
        echo "models: $model $f ($size bytes)"
        curl -fL --progress-bar --speed-limit 1 --speed-time "${HF_HUB_DOWNLOAD_TIMEOUT:-60}" "${auth[@]}" \
            -o "$partial/$f" "$url" || return 1
        got="$(stat -c %s "$partial/$f")"
        if [ "$got" != "$size" ]; then
            echo "models: $f came with $got bytes instead of $size" >&2
            return 1
        fi
    done
}

with_hub_client() {
    command -v python3 >/dev/null || return 1
    venv="$models/.huggingface_hub"
    [ -x "$venv/bin/python" ] || python3 -m venv "$venv" || return 1
    "$venv/bin/python" -c 'import huggingface_hub' 2>/dev/null || "$venv/bin/pip" install -q huggingface_hub || return 1
    "$venv/bin/python" - "$model" "$partial" "${files[@]}" <<'PY'
import os, sys
from huggingface_hub import get_hf_file_metadata, hf_hub_download, hf_hub_url
model, folder, files = sys.argv[1], sys.argv[2], sys.argv[3:]
for name in files:
    size = get_hf_file_metadata(hf_hub_url(model, name)).size
    path = hf_hub_download(model, name, local_dir=folder)
    if os.path.getsize(path) != size:
        sys.exit(f"models: {name} came with {os.path.getsize(path)} bytes instead of {size}")
PY
    rm -rf "$partial/.cache"
}

if ! with_curl; then
    echo "models: curl could not fetch $model from $endpoint; trying huggingface_hub" >&2
    rm -rf "$partial" && mkdir "$partial"
    with_hub_client || { echo "models: $model could not be downloaded" >&2; exit 1; }
fi
complete "$partial" || { echo "models: $model is incomplete" >&2; exit 1; }
if ! mv -T "$partial" "$target" 2>/dev/null; then
    complete "$target" || { echo "models: cannot install into $target" >&2; exit 1; }
fi
echo "models: $model installed in $target"
