#!/usr/bin/env bash
# The GPS transfers against the paced virtual compass over a real pseudo-terminal (Google
# Benchmark): the download from request to accepted image; the upload of a file that differs from
# the compass in one slot, in every byte (about 70 s), or not at all; the upload with --full (about
# 70 s); and the slot write of a changed name. Without the two long ones:
#   scripts/bench-gps.sh --benchmark_filter='download|identical|one_slot|slot_write'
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
