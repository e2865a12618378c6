#!/usr/bin/env bash
# Sets up a fresh machine with what the tests need as well, builds, and runs
# the whole test suite. Extra arguments go to ctest (for example:
# -R EmbeddedServerTest).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/build.sh --tests
ctest --preset default "$@"
