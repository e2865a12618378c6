#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs TivoroAdmin with the server the
# build ships (the demo server unless the build was pointed at a real one).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# The set-up and the build show their progress: on a fresh machine they take
# minutes, which silence would make look like a hang.
bash scripts/build.sh

# trascrivi's Whisper model, so that the first transcription does not wait
# for it. Without it trascrivi transcribes with PocketSphinx, whose English
# model comes only then.
transcriber="$(find build/bin/resources/bin -maxdepth 1 -name 'trascrivi-*' -type f -perm -u+x 2>/dev/null | head -1)"
if [ -n "$transcriber" ] && "$transcriber" --installa-modello; then
    :
else
    echo "run: without a Whisper model trascrivi uses PocketSphinx until it can install one"
    bash scripts/install-deps.sh offline || echo "run: PocketSphinx's English model is not installed either"
fi

# With a display: the tray application. Without one: headless mode, which
# prints what happens to the server.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: build/bin/TivoroAdmin (its icon is in the tray; \"Esci (ferma il server)\" or Ctrl-C stops the server and ends)"
    exec build/bin/TivoroAdmin "$@"
fi
echo "run: build/bin/TivoroAdmin --headless (no display; Ctrl-C stops the server and ends)"
exec build/bin/TivoroAdmin --headless "$@"
