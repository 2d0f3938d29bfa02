#!/usr/bin/env bash
# Duration of one read exchange with the virtual compass over a real pseudo-terminal (Google
# Benchmark). Builds nothing: expects an existing build in ./build or in BUILD_DIR. Extra arguments
# go to the benchmark program (e.g. --benchmark_format=json).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
BENCH="$BUILD_DIR/bench/bench_exchange_pty"
if [ ! -x "$BENCH" ]; then
    echo "bench-core: $BENCH not found; build it first (cmake --build $BUILD_DIR --target bench_exchange_pty)" >&2
    exit 1
fi
exec "$BENCH" "$@"
