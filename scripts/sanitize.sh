#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer
# (the asan preset, build-asan/) and runs the whole test suite there. Every
# sanitized process, children included, writes its reports to
# build-asan/sanitizer-reports/; any report fails the run, and is shown.
# Extra arguments go to ctest (for example: -R TrascriviProgramTest).
# "tsan" as the first argument does the same under ThreadSanitizer
# (build-tsan/, the pitch-shift and transcriber tests).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
preset=asan
if [ "${1:-}" = tsan ]; then
    preset=tsan
    shift
fi
folder="build-$preset"
bash scripts/install-deps.sh tests
cmake --preset "$preset" -DTIVORO_TESTS=ON
cmake --build --preset "$preset"
reports="$folder/sanitizer-reports"
mkdir -p "$reports"
rm -f "$reports"/*
status=0
ctest --preset "$preset" "$@" || status=$?
if compgen -G "$reports/*" >/dev/null; then
    echo "sanitize: reports in $reports:"
    for report in "$reports"/*; do
        echo "--- $report"
        cat "$report"
    done
    exit 1
fi
echo "sanitize: no $preset reports"
exit "$status"
