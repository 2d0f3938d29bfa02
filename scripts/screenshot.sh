#!/usr/bin/env bash
# Saves pictures of the demo window on a private virtual display: connected to its virtual compass
# after the first settings read into docs/screenshot.png (or the first argument), and the "GPS
# Locations" tab after a download of the compass's 20 sample locations, with the first one
# selected, into docs/screenshot-gps.png (or the second argument), and the "Update Firmware" tab
# after a whole update of the demo's sample firmware file, taken once the run has ended, into
# docs/screenshot-firmware.png (or the third argument).
# Builds nothing: expects an existing build in ./build or in BUILD_DIR. DELAY_MS sets the wait
# before each picture; the default leaves the real-time settings read and download time to finish.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
DEMO="$BUILD_DIR/app/q47dpv-demo"
OUT="${1:-docs/screenshot.png}"
GPS_OUT="${2:-docs/screenshot-gps.png}"
FIRMWARE_OUT="${3:-docs/screenshot-firmware.png}"
DELAY_MS="${DELAY_MS:-8000}"
if [ ! -x "$DEMO" ]; then
    echo "screenshot: $DEMO not found; build it first (cmake --build $BUILD_DIR --target q47dpv-demo)" >&2
    exit 1
fi
mkdir -p "$(dirname "$OUT")" "$(dirname "$GPS_OUT")" "$(dirname "$FIRMWARE_OUT")"

# shellcheck source=scripts/common.sh
source scripts/common.sh
start_xvfb

"$DEMO" --connect --screenshot "$OUT" --delay-ms "$DELAY_MS"
echo "saved $OUT"
"$DEMO" --connect --download-gps --tab 1 --gps-slot 1 --screenshot "$GPS_OUT" --delay-ms "$DELAY_MS"
echo "saved $GPS_OUT"
"$DEMO" --firmware-demo --screenshot "$FIRMWARE_OUT"
echo "saved $FIRMWARE_OUT"
