#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test (desktop tests run offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --cross
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
# The Windows build of the CLI, which the test wine_cli_probe runs under Wine.
bash scripts/cross-windows.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 300
