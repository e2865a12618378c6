#!/usr/bin/env bash
# The idle cost of TivoroAdmin --headless: CPU seconds per minute and peak
# resident memory over a stretch of normal polling (the 5-second status
# poll) against the demo server it ships, beside the same figures for the
# demo server itself in the same run.
#
#   bash bench/status/idle-cost.sh [build-folder]    (default: build)
#   SECONDS_TO_MEASURE=60 (default) sets the stretch.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$repo/build}"
admin_bin="$build/bin/TivoroAdmin"
span="${SECONDS_TO_MEASURE:-60}"
[ -x "$admin_bin" ] || { echo "no $admin_bin: build first (cmake --build build)" >&2; exit 1; }

work="$(mktemp -d)"
admin_pid=""
cleanup() {
    if [ -n "$admin_pid" ] && kill -0 "$admin_pid" 2>/dev/null; then
        kill -TERM "$admin_pid" 2>/dev/null || true
        wait "$admin_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A copy of the installation: at launch TivoroAdmin stops every server of
# its own installation, so the build's own may be in use meanwhile.
app="$work/Tivoro"
mkdir -p "$app/resources/python/bin" "$app/resources/server"
cp "$admin_bin" "$app/TivoroAdmin"
ln -s "$(readlink -f "$build/bin/resources/python/bin/python3")" "$app/resources/python/bin/python3"
cp -R "$build/bin/resources/server/." "$app/resources/server/"

port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$work/home" "$work/config/Tivoro"
printf '[General]\nsupporto=%s/supporto\nporta=%s\n' "$work" "$port" >"$work/config/Tivoro/TivoroAdmin.conf"

# No desktop session: notifications have nowhere to go, as on a server.
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
    HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    "$app/TivoroAdmin" --headless >"$work/out.txt" 2>&1 &
admin_pid=$!

# Settled: the server answers its polls.
for _ in $(seq 1 300); do
    grep -q "Server avviato" "$work/out.txt" && break
    kill -0 "$admin_pid" 2>/dev/null || { cat "$work/out.txt" >&2; exit 1; }
    sleep 0.1
done
grep -q "Server avviato" "$work/out.txt" || { echo "the server never answered" >&2; cat "$work/out.txt" >&2; exit 1; }
server_pid="$(sed -n 's/.*avvio del server da .* (processo \([0-9]*\)).*/\1/p' "$work/out.txt" | tail -1)"

ticks="$(getconf CLK_TCK)"
# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

count_polls() { grep -c "GET /pannello/api/stato" "$work/supporto/Tivoro.log" || true; }
polls_start="$(count_polls)"
admin_start="$(cpu_ticks "$admin_pid")"
server_start="$(cpu_ticks "$server_pid")"
sleep "$span"
admin_end="$(cpu_ticks "$admin_pid")"
server_end="$(cpu_ticks "$server_pid")"
admin_peak="$(peak_kib "$admin_pid")"
server_peak="$(peak_kib "$server_pid")"
polls="$(( $(count_polls) - polls_start ))"

kill -TERM "$admin_pid"
wait "$admin_pid" || true
admin_pid=""

awk -v a0="$admin_start" -v a1="$admin_end" -v s0="$server_start" -v s1="$server_end" \
    -v ap="$admin_peak" -v sp="$server_peak" -v hz="$ticks" -v span="$span" -v polls="$polls" '
BEGIN {
    acpu = (a1 - a0) / hz * 60 / span
    scpu = (s1 - s0) / hz * 60 / span
    amib = ap / 1024; smib = sp / 1024
    printf "idle cost over %d s of polling (%d status polls seen by the server)\n", span, polls
    printf "%-26s %14s %14s\n", "", "CPU-s / min", "peak RSS MiB"
    printf "%-26s %14.3f %14.1f\n", "TivoroAdmin --headless", acpu, amib
    printf "%-26s %14.3f %14.1f\n", "demo server (peer)", scpu, smib
    if (scpu > 0) printf "%-26s %14.2f", "admin / server", acpu / scpu; else printf "%-26s %14s", "admin / server", "n/a"
    printf " %14.2f\n", amib / smib
    printf "target: <= 0.1 CPU-s/min and <= 40 MiB: %s\n", (acpu <= 0.1 && amib <= 40) ? "met" : "NOT met"
}'
