#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs TivoroAdmin with the server the
# build ships (the demo server unless the build was pointed at a real one).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# The set-up and the build show their progress: on a fresh machine they take
# minutes, which silence would make look like a hang.
bash scripts/build.sh
echo "run: build/bin/TivoroAdmin --headless (Ctrl-C stops the server and ends)"
exec build/bin/TivoroAdmin --headless "$@"
