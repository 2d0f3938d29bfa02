# shellcheck shell=bash
# Sourced by bench-desktop.sh and screenshot.sh: starts a private Xvfb display, exports DISPLAY
# (and a private XDG_RUNTIME_DIR), and stops the server when the calling script exits.
# Other programs may start or stop X servers at the same moment, so a display counts as ours only
# once its lock file names our server's process.
# -noreset: a client that exits (each start-up run) would otherwise make the server reset, and
# the next run could not connect while it does.

xvfb_pid=""
xvfb_runtime_dir="$(mktemp -d)"
stop_xvfb() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$xvfb_runtime_dir"
}
trap stop_xvfb EXIT

start_xvfb() {
    local display=93
    while [ "$display" -lt 200 ]; do
        if [ ! -e "/tmp/.X${display}-lock" ] && [ ! -e "/tmp/.X11-unix/X${display}" ]; then
            Xvfb ":${display}" -screen 0 1400x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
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
            kill "$xvfb_pid" 2>/dev/null || true
            wait "$xvfb_pid" 2>/dev/null || true
            xvfb_pid=""
        fi
        display=$((display + 1))
    done
    echo "$(basename "$0"): could not start Xvfb on a free display" >&2
    return 1
}
