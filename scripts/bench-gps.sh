#!/usr/bin/env bash
# The GPS transfers against the virtual compass over a real pseudo-terminal (Google Benchmark):
# download from request to accepted image, and a whole GPS file upload (about 70 s a run).
# Builds nothing: expects an existing build in ./build or in BUILD_DIR. Extra arguments go to the
# benchmark program (e.g. --benchmark_filter=download, --benchmark_format=json).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
BENCH="$BUILD_DIR/bench/bench_gps_pty"
if [ ! -x "$BENCH" ]; then
    echo "bench-gps: $BENCH not found; build it first (cmake --build $BUILD_DIR --target bench_gps_pty)" >&2
    exit 1
fi
exec "$BENCH" "$@"
