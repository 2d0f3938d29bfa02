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

# shellcheck source=scripts/bench-xvfb.sh
source scripts/bench-xvfb.sh
start_xvfb

"$DEMO" --connect --screenshot "$OUT" --delay-ms "$DELAY_MS"
echo "saved $OUT"
