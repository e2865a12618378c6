#!/bin/bash
# Whisper-base's encoder on one 30 s window, through Debian's libtorch and
# through our WhisperModel over OpenBLAS, one core each, each in its own
# process (for its own peak RSS); then checks that the outputs agree.
# Installs libtorch-dev here only: it is not in scripts/packages/, so CI
# and the default build never see it. Needs the hub's weights of the model,
# which TRASCRIVI_PRECISIONE=float32 trascrivi-linux-x86_64
# --installa-modello keeps beside the 8-bit form.
#
#   bash bench/transcriber/libtorch-compare.sh [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${TIVORO_TORCH_BUILD:-$here/build-libtorch}
runs=${1:-5}

if ! dpkg-query -W -f='${Status}' libtorch-dev 2>/dev/null | grep -q 'install ok installed'; then
    sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends libtorch-dev
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIVORO_BENCH_LIBTORCH=ON >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target encoder_torch_compare
program=$build/bin/encoder_torch_compare

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
"$program" --engine torch --output "$out/torch.f32" --runs "$runs"
"$program" --engine ours --output "$out/ours.f32" --runs "$runs"
"$program" --compare "$out/torch.f32" "$out/ours.f32"
