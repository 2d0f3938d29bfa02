# shellcheck shell=bash
# Sourced by bench.sh and screenshot.sh: clean-up on exit, tool checks and a private virtual
# display.

# Functions run when the calling script exits, in the order added.
exit_actions=()
run_exit_actions() {
    local action
    for action in "${exit_actions[@]}"; do "$action"; done
}
trap run_exit_actions EXIT
on_exit() { exit_actions+=("$1"); }

# Stops a background process of the calling script and waits for its end.
stop_process() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# Stops the calling script unless the program is on PATH; the second argument says how to get it.
need_tool() {
    if ! command -v "$1" > /dev/null; then
        echo "$(basename "$0"): $1 not found${2:+; $2}" >&2
        exit 1
    fi
}

# start_xvfb [WIDTHxHEIGHT]: starts a private Xvfb display (1400x1000 unless given), exports DISPLAY (and a private XDG_RUNTIME_DIR), and
# stops the server when the calling script exits.
# Other programs may start or stop X servers at the same moment, so a display counts as ours only
# once its lock file names our server's process.
# -noreset: a client that exits (each start-up run) would otherwise make the server reset, and
# the next run could not connect while it does.
xvfb_pid=""
xvfb_runtime_dir=""
stop_xvfb() {
    if [ -n "$xvfb_pid" ]; then stop_process "$xvfb_pid"; fi
    xvfb_pid=""
    if [ -n "$xvfb_runtime_dir" ]; then rm -rf "$xvfb_runtime_dir"; fi
}

xvfb_exit_action=""
start_xvfb() {
    need_tool Xvfb "apt-get install xvfb"
    xvfb_runtime_dir="$(mktemp -d)"
    if [ -z "$xvfb_exit_action" ]; then
        on_exit stop_xvfb
        xvfb_exit_action=1
    fi
    local display=93
    while [ "$display" -lt 200 ]; do
        if [ ! -e "/tmp/.X${display}-lock" ] && [ ! -e "/tmp/.X11-unix/X${display}" ]; then
            Xvfb ":${display}" -screen 0 "${1:-1400x1000}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
            xvfb_pid=$!
            for _ in $(seq 100); do
                kill -0 "$xvfb_pid" 2>/dev/null || break  # lost the display to another server
                if [ -e "/tmp/.X11-unix/X${display}" ] &&
                    [ "$(tr -d ' \n' <"/tmp/.X${display}-lock" 2>/dev/null)" = "$xvfb_pid" ]; then
                    export DISPLAY=":${display}" QT_QPA_PLATFORM=xcb
                    export XDG_RUNTIME_DIR="$xvfb_runtime_dir"
                    return 0
                fi
                sleep 0.05
            done
            stop_process "$xvfb_pid"
            xvfb_pid=""
        fi
        display=$((display + 1))
    done
    echo "$(basename "$0"): could not start Xvfb on a free display" >&2
    return 1
}
