#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the fuzz preset, build-fuzz/) and
# runs each one for a bounded time on its seed corpus (fuzz/<target>/corpus):
#   bash scripts/fuzz.sh [seconds per target, default 25] [target folder ...]
# or runs one target on given inputs only, to replay a crash:
#   bash scripts/fuzz.sh replay <target folder> <file> ...
# New inputs go to build-fuzz/corpus/<target>/, crashes to
# build-fuzz/crashes/; the committed corpus is only read. Without clang it
# says so and does nothing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh tests
if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is not installed (scripts/packages/tests/fuzz.txt); no fuzzing"
    exit 0
fi
cmake --preset fuzz -DTIVORO_TESTS=ON
cmake --build --preset fuzz

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The sanitizer's runtime is a shared library here (the pitch-shift library
# is one too), and it must be loaded before every other library.
runtime="$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)"

program_of() {
    find build-fuzz/fuzz -maxdepth 1 -type f -perm -u+x -iname "$(echo "$1" | tr -d -)fuzzer"
}

if [ "${1:-}" = replay ]; then
    program="$(program_of "$2")"
    shift 2
    exec env LD_PRELOAD="$runtime" "$program" "$@"
fi

seconds="${1:-25}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for corpus in fuzz/*/corpus; do
        targets+=("$(basename "$(dirname "$corpus")")")
    done
fi
mkdir -p build-fuzz/crashes
failed=()
for target in "${targets[@]}"; do
    program="$(program_of "$target")"
    if [ -z "$program" ]; then
        echo "fuzz: no fuzzer built for $target"
        failed+=("$target")
        continue
    fi
    mkdir -p "build-fuzz/corpus/$target"
    echo "fuzz: $target for $seconds s"
    if ! LD_PRELOAD="$runtime" "$program" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$target-" \
        "build-fuzz/corpus/$target" "fuzz/$target/corpus" >"build-fuzz/$target.log" 2>&1; then
        failed+=("$target")
        grep -v '^#' "build-fuzz/$target.log" | tail -60
    fi
    grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/$target.log" || true
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]} (inputs in build-fuzz/crashes/; bash scripts/fuzz.sh replay <target> <file>)"
    exit 1
fi
echo "fuzz: all targets ran clean"
