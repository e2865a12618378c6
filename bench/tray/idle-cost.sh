#!/usr/bin/env bash
# The idle cost of the tray application: TivoroAdmin with its icon in a
# real tray host (lxqt-panel on a virtual display with a session bus of its
# own), no window opened, against the demo server it ships; beside
# TivoroAdmin --headless in the same run, each with its own copy of the
# installation and its own demo server. CPU seconds per minute and peak
# resident memory of each admin process over the same stretch.
#
#   bash bench/tray/idle-cost.sh [build-folder]    (default: build)
#   SECONDS_TO_MEASURE=60 (default) sets the stretch.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$repo/build}"
admin_bin="$build/bin/TivoroAdmin"
span="${SECONDS_TO_MEASURE:-60}"
[ -x "$admin_bin" ] || { echo "no $admin_bin: build first (cmake --build build)" >&2; exit 1; }
for tool in Xvfb dbus-daemon lxqt-panel openbox; do
    command -v "$tool" >/dev/null || { echo "needs $tool: bash scripts/install-deps.sh" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A copy of the installation per run: at launch TivoroAdmin stops every
# server of its own installation, and only one instance of an
# installation runs at a time.
install_copy() {
    local dir="$work/$1"
    mkdir -p "$dir/Tivoro/resources/python/bin" "$dir/Tivoro/resources/server" "$dir/home" "$dir/config/Tivoro" "$dir/run"
    chmod 700 "$dir/run"
    cp "$admin_bin" "$dir/Tivoro/TivoroAdmin"
    if [ -x "$build/bin/TivoroPannello" ]; then cp "$build/bin/TivoroPannello" "$dir/Tivoro/"; fi
    ln -s "$(readlink -f "$build/bin/resources/python/bin/python3")" "$dir/Tivoro/resources/python/bin/python3"
    cp -R "$build/bin/resources/server/." "$dir/Tivoro/resources/server/"
    printf '[General]\nsupporto=%s/supporto\nporta=%s\nprimoAvvioFatto=true\n' "$dir" "$(free_port)" \
        >"$dir/config/Tivoro/TivoroAdmin.conf"
}
install_copy tray
install_copy headless

# The desktop: a display, a window manager, a session bus, a tray host.
# shellcheck source=../../scripts/lib/virtual-display.sh
. "$repo/scripts/lib/virtual-display.sh"
start_xvfb "$work"
pids+=("$xvfb_pid")
cat >"$work/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:dir=$work</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
dbus-daemon --nofork --print-address=1 --config-file="$work/bus.conf" >"$work/bus.txt" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/bus.txt" ] && break; sleep 0.1; done
bus="$(head -1 "$work/bus.txt")"
mkdir -p "$work/tray/config/lxqt"
printf '[General]\npanels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\ndesktop=0\n\n[statusnotifier]\ntype=statusnotifier\n' \
    >"$work/tray/config/lxqt/panel.conf"
desktop_env=(env -u WAYLAND_DISPLAY DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus"
             HOME="$work/tray/home" XDG_CONFIG_HOME="$work/tray/config" XDG_RUNTIME_DIR="$work/tray/run")
"${desktop_env[@]}" openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
"${desktop_env[@]}" lxqt-panel >/dev/null 2>&1 &
pids+=($!)
sleep 2

"${desktop_env[@]}" QT_QPA_PLATFORM=xcb "$work/tray/Tivoro/TivoroAdmin" >"$work/tray/out.txt" 2>&1 &
tray_pid=$!
pids+=($tray_pid)
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
    HOME="$work/headless/home" XDG_CONFIG_HOME="$work/headless/config" \
    "$work/headless/Tivoro/TivoroAdmin" --headless >"$work/headless/out.txt" 2>&1 &
headless_pid=$!
pids+=($headless_pid)

# Settled: each server has answered a poll.
polls() {
    local n
    n="$(grep -c "GET /pannello/api/stato" "$work/$1/supporto/Tivoro.log" 2>/dev/null)" || true
    echo "${n:-0}"
}
for _ in $(seq 1 300); do
    [ "$(polls tray)" -ge 2 ] && [ "$(polls headless)" -ge 2 ] && break
    sleep 0.1
done
for run in tray headless; do
    [ "$(polls $run)" -ge 2 ] || { echo "$run: the server never answered" >&2; cat "$work/$run/out.txt" >&2; exit 1; }
done

ticks="$(getconf CLK_TCK)"
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

tray_polls0="$(polls tray)"; headless_polls0="$(polls headless)"
tray0="$(cpu_ticks "$tray_pid")"; headless0="$(cpu_ticks "$headless_pid")"
sleep "$span"
tray1="$(cpu_ticks "$tray_pid")"; headless1="$(cpu_ticks "$headless_pid")"
tray_peak="$(peak_kib "$tray_pid")"; headless_peak="$(peak_kib "$headless_pid")"
tray_polls="$(( $(polls tray) - tray_polls0 ))"; headless_polls="$(( $(polls headless) - headless_polls0 ))"
windows="$("${desktop_env[@]}" xdotool search --onlyvisible --name '^(Tivoro Admin|Registro del server)$' 2>/dev/null | wc -l || true)"

awk -v t0="$tray0" -v t1="$tray1" -v h0="$headless0" -v h1="$headless1" -v tp="$tray_peak" -v hp="$headless_peak" \
    -v hz="$ticks" -v span="$span" -v tpolls="$tray_polls" -v hpolls="$headless_polls" -v windows="$windows" '
BEGIN {
    tcpu = (t1 - t0) / hz * 60 / span; hcpu = (h1 - h0) / hz * 60 / span
    tmib = tp / 1024; hmib = hp / 1024
    printf "idle cost over %d s (status polls: tray %d, headless %d; windows open: %d)\n", span, tpolls, hpolls, windows
    printf "%-28s %14s %14s\n", "", "CPU-s / min", "peak RSS MiB"
    printf "%-28s %14.3f %14.1f\n", "TivoroAdmin (tray)", tcpu, tmib
    printf "%-28s %14.3f %14.1f\n", "TivoroAdmin --headless (peer)", hcpu, hmib
    if (hcpu > 0) printf "%-28s %14.2f", "tray / headless", tcpu / hcpu; else printf "%-28s %14s", "tray / headless", "n/a"
    printf " %14.2f\n", tmib / hmib
    printf "goal for the tray: <= 0.1 CPU-s/min and <= 60 MiB: %s\n", (tcpu <= 0.1 && tmib <= 60) ? "met" : "NOT met"
}'
