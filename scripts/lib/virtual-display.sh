# An X display of one's own (Xvfb) for the shell scripts and benchmarks.
# Source it, then: start_xvfb WORK_DIR [SCREEN]. Sets xvfb_pid and display
# (":N"). Xvfb chooses a free display number itself and writes it once it
# accepts clients (-displayfd), so no number is guessed and a slow start on a
# busy machine is waited for; a server that exits instead is reported.
start_xvfb() {
    local work="$1" screen="${2:-1280x800x24}"
    local number_file="$work/xvfb-display"
    : >"$number_file"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$number_file" </dev/null >/dev/null 2>"$work/xvfb.log" &
    xvfb_pid=$!
    until grep -q '^[0-9][0-9]*$' "$number_file"; do
        if ! kill -0 "$xvfb_pid" 2>/dev/null; then
            echo "Xvfb did not start:" >&2
            cat "$work/xvfb.log" >&2
            return 1
        fi
        sleep 0.1
    done
    display=":$(cat "$number_file")"
}
