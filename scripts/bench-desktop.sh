#!/usr/bin/env bash
# Desktop window figures on a private virtual display: the median time until the window is shown
# (10 runs) and one connect / read / Save all session (memory, longest UI stall, durations).
# Builds nothing: expects an existing build in ./build or in BUILD_DIR.
#   BUILD_DIR=build-rel scripts/bench-desktop.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
BENCH="$BUILD_DIR/bench/q47dpv-bench"
if [ ! -x "$BENCH" ]; then
    echo "bench-desktop: $BENCH not found; build it first (cmake --build $BUILD_DIR --target q47dpv-bench)" >&2
    exit 1
fi

# The first display number from 93 up that no X server holds.
display=93
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
    display=$((display + 1))
done
Xvfb ":${display}" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
runtime_dir="$(mktemp -d)"
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$runtime_dir"' EXIT
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display}" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "bench-desktop: Xvfb :${display} did not start" >&2; exit 1; }
    sleep 0.05
done

export DISPLAY=":${display}" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime_dir"
python3 scripts/bench_desktop.py "$BENCH" "$@"
