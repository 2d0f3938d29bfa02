#!/usr/bin/env bash
# Saves a picture of the demo window, connected to its virtual compass after the first settings
# read, into docs/screenshot.png (or the file given), on a private virtual display.
# Builds nothing: expects an existing build in ./build or in BUILD_DIR. DELAY_MS sets the wait
# before the picture; the default leaves the real-time settings read time to finish.
# With --firmware first, the picture (default docs/screenshot-firmware.png) shows the firmware
# tab after a whole update of the demo's sample firmware file, taken once the run has ended.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
DEMO="$BUILD_DIR/app/q47dpv-demo"
FIRMWARE=0
if [ "${1:-}" = "--firmware" ]; then
    FIRMWARE=1
    shift
fi
if [ "$FIRMWARE" = 1 ]; then
    OUT="${1:-docs/screenshot-firmware.png}"
else
    OUT="${1:-docs/screenshot.png}"
fi
DELAY_MS="${DELAY_MS:-8000}"
if [ ! -x "$DEMO" ]; then
    echo "screenshot: $DEMO not found; build it first (cmake --build $BUILD_DIR --target q47dpv-demo)" >&2
    exit 1
fi
mkdir -p "$(dirname "$OUT")"

# shellcheck source=scripts/bench-xvfb.sh
source scripts/bench-xvfb.sh
start_xvfb

if [ "$FIRMWARE" = 1 ]; then
    "$DEMO" --firmware-demo --screenshot "$OUT"
else
    "$DEMO" --connect --screenshot "$OUT" --delay-ms "$DELAY_MS"
fi
echo "saved $OUT"
