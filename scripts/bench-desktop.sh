#!/usr/bin/env bash
# Desktop window figures on a private virtual display: the median time until the window is shown
# (10 runs), one connect / read / Save all session and one GPS download / upload session (memory,
# longest UI stall, durations), and one whole firmware update on the virtual compass (longest UI
# stall, duration, CPU use).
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

# shellcheck source=scripts/bench-xvfb.sh
source scripts/bench-xvfb.sh
start_xvfb

python3 scripts/bench_desktop.py "$BENCH" "$@"
