#!/usr/bin/env bash
# Saves a picture of the demo window, connected to its virtual compass after the first settings
# read, into docs/screenshot.png (or the file given), on a private virtual display.
# Builds nothing: expects an existing build in ./build or in BUILD_DIR. DELAY_MS sets the wait
# before the picture; the default leaves the real-time settings read time to finish.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
DEMO="$BUILD_DIR/app/q47dpv-demo"
OUT="${1:-docs/screenshot.png}"
DELAY_MS="${DELAY_MS:-8000}"
if [ ! -x "$DEMO" ]; then
    echo "screenshot: $DEMO not found; build it first (cmake --build $BUILD_DIR --target q47dpv-demo)" >&2
    exit 1
fi
mkdir -p "$(dirname "$OUT")"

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
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "screenshot: Xvfb :${display} did not start" >&2; exit 1; }
    sleep 0.05
done

DISPLAY=":${display}" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime_dir" \
    "$DEMO" --connect --screenshot "$OUT" --delay-ms "$DELAY_MS"
echo "saved $OUT"
