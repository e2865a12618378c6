#!/usr/bin/env bash
# Takes the windows' screenshots shown in README.md into docs/, in a test
# run: the panel window on the demo server's admin page and with each of its
# notices, and the log window. Build the tests first (scripts/build.sh --tests).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mkdir -p docs
export TIVORO_SCREENSHOTS="$PWD/docs" QT_QPA_PLATFORM=offscreen
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1 # the engine's sandbox cannot run as root
fi
build/tests/bin/PanelWindowTest notices showsTheDemoServersPage
build/tests/bin/LogWindowTest rendering
