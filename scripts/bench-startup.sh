#!/usr/bin/env bash
# Start-up phases of q47dpv-bench programs taking turns on a private virtual display, e.g. the
# window against a bare window, or an older build against this one:
#   scripts/bench-startup.sh build/bench/q47dpv-bench build/bench/q47dpv-bench:bare-shown
#   scripts/bench-startup.sh --runs 30 /tmp/old/q47dpv-bench build/bench/q47dpv-bench
# Builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/bench-xvfb.sh
source scripts/bench-xvfb.sh
start_xvfb

python3 scripts/bench_startup.py "$@"
