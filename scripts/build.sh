#!/usr/bin/env bash
# Installs what is missing, configures the default preset into build/ and
# builds everything.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh
cmake --preset default "$@"
cmake --build --preset default
