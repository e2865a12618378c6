#!/bin/sh
# Runs one test with a home folder and XDG base folders of its own, made
# afresh and removed when the test ends, so that no test reads or writes the
# real ones (settings, caches, models, the runtime folder's sockets):
#   with-private-home.sh COMMAND [ARGUMENT...]
# The folder is short-named under the temporary folder: sockets made in the
# runtime folder must fit in a socket address.
set -eu
home="$(mktemp -d "${TMPDIR:-/tmp}/tivoro-home.XXXXXX")"
mkdir -p "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache"
mkdir -m 0700 "$home/run"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
status=0
"$@" || status=$?
rm -rf "$home"
exit "$status"
