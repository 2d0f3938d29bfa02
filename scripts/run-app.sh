#!/usr/bin/env bash
# Installs the dependencies, builds everything and starts the desktop app.
# Pass --demo to start q47dpv-demo, which also offers a built-in "Virtual compass" port.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
if [ "${1:-}" = "--demo" ]; then exec ./build/app/q47dpv-demo; fi
exec ./build/app/q47dpv
