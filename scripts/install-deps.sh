#!/usr/bin/env bash
# Installs the Debian packages that Tivoro needs, from the lists in
# scripts/packages/: its own *.txt files always (building and running), and
# for each argument the lists of that folder as well:
#   bash scripts/install-deps.sh           building and running
#   bash scripts/install-deps.sh tests     and the tests, benchmarks, fuzzers and package checks
#   bash scripts/install-deps.sh packaging and what making the Debian package needs
#   bash scripts/install-deps.sh offline   and PocketSphinx's English model
# Safe to run again: what is installed is skipped, and the package index is
# refreshed only when a package is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

lists=("$here"/packages/*.txt)
for set in "$@"; do
    if [ ! -d "$here/packages/$set" ]; then
        echo "install-deps: there is no list $set (scripts/packages/$set/)" >&2
        exit 2
    fi
    lists+=("$here/packages/$set"/*.txt)
done

# Each package once, in the order the lists name them.
declare -A listed=()
packages=()
for list in "${lists[@]}"; do
    while read -r line; do
        line="${line%%#*}"
        line="$(echo "$line" | xargs)"
        if [ -n "$line" ] && [ -z "${listed[$line]:-}" ]; then
            listed[$line]=1
            packages+=("$line")
        fi
    done <"$list"
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages present"
    exit 0
fi

# sudo starts its command with a clean environment, so the setting for
# apt-get goes on the command line through env, not by export.
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "install-deps: ${#missing[@]} packages are missing and sudo is not installed; as root run:" >&2
        echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo "${as_root[@]}")
fi

noun=packages
[ ${#missing[@]} -eq 1 ] && noun=package
echo "install-deps: installing ${#missing[@]} $noun: ${missing[*]}"
# -q, not -qq: one line per download and per package set up, so that the
# minutes this takes on a bare machine show as progress.
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
