#!/usr/bin/env bash
# Installs what is missing, configures the default preset into build/ and
# builds. With --tests first, the tests, benchmarks and fuzzers too, with
# the packages they need; without it a new build/ holds the product alone,
# and one that has the tests already keeps them. Other arguments go to
# CMake.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tests=OFF
if [ "${1:-}" = --tests ]; then
    tests=ON
    shift
fi
if [ "$tests" = ON ]; then
    bash scripts/install-deps.sh tests
else
    bash scripts/install-deps.sh
    if grep -qx 'TIVORO_TESTS:BOOL=ON' build/CMakeCache.txt 2>/dev/null; then
        tests=ON
    fi
fi
cmake --preset default -DTIVORO_TESTS="$tests" "$@"
cmake --build --preset default
