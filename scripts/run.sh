#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs TivoroAdmin with the server the
# build ships (the demo server unless the build was pointed at a real one).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/build.sh >/dev/null
bash scripts/models.sh # trascrivi's Whisper model, so the first transcription does not wait
echo "run: build/bin/TivoroAdmin --headless (Ctrl-C stops the server and ends)"
exec build/bin/TivoroAdmin --headless "$@"
