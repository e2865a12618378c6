#!/usr/bin/env bash
# The whole peer comparison of the transcriber in one go, on request only
# (nothing in the build, the tests or CI calls it): sets up the peers as
# users install them (faster-whisper-env.sh, whisper-cpp-env.sh), then runs
# songs-bench.sh with every runtime at one and at four threads, and, where
# the build has it, trascrivi_engines_bench for the word starts (its sung
# material knows when every word begins; the songs' does not).
#
#   bash bench/transcriber/peers-bench.sh WHISPER_CPP_SOURCE [--models a,b] [--peer-models c,d]
#                                         [--cores 2,3,4,5] [--keep DIR]
#
# --models (default tiny, base and small) run on all three runtimes;
# --peer-models on faster-whisper and whisper.cpp alone (for a model the
# program does not run yet, such as openai/whisper-large-v3-turbo). The
# one-thread runs take the first core of --cores, the four-thread runs all
# four. The models are given by their hub names.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: peers-bench.sh WHISPER_CPP_SOURCE [--models a,b] [--peer-models c,d] [--cores 2,3,4,5] [--keep DIR]" >&2; exit 2; }
source_dir=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
models=openai/whisper-tiny,openai/whisper-base,openai/whisper-small
peer_models=
cores=2,3,4,5
keep=$(mktemp -d)
while [ $# -gt 0 ]; do
    case $1 in
    --models) models=$2; shift 2 ;;
    --peer-models) peer_models=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "peers-bench: unknown option $1" >&2; exit 2 ;;
    esac
done
mkdir -p "$keep"

sizes=()
for model in ${models//,/ } ${peer_models//,/ }; do sizes+=("${model##*whisper-}"); done
CT2_TYPES=int8 bash "$here/faster-whisper-env.sh" "${sizes[@]}"
bash "$here/whisper-cpp-env.sh" "$source_dir" "${sizes[@]}"

songs() { bash "$here/songs-bench.sh" --keep "$keep" --cores "$cores" "$@"; }
songs --models "$models" --threads 1,4 --runtimes trascrivi,fw,fw-file,wcpp,wcpp-greedy > "$keep/table.md"
[ -z "$peer_models" ] || songs --models "$peer_models" --threads 1,4 --runtimes fw,fw-file,wcpp,wcpp-greedy > "$keep/table-peers.md"
cat "$keep/table.md" "$keep/table-peers.md" 2>/dev/null

if [ -x "$root/build/bin/trascrivi_engines_bench" ]; then
    taskset -c "${cores%%,*}" "$root/build/bin/trascrivi_engines_bench" --models "$models" --faster-whisper \
        --faster-whisper-types int8 --whisper-cpp --no-pocketsphinx | tee "$keep/engines.txt"
fi
echo "peers-bench: files and tables in $keep"
