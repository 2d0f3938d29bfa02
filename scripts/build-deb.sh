#!/usr/bin/env bash
# Builds the Debian package q47dpv_<version>_<arch>.deb in build-deb/: a Release build of the
# desktop app, the demo, the CLI and the virtual compass, packed by CPack with the launcher, the
# icons and the AppStream entry. Install it with: sudo apt-get install ./build-deb/q47dpv_*.deb
# Set SKIP_DEPS=1 to skip installing the build dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SKIP_DEPS:-0}" != 1 ]; then bash scripts/install-deps.sh; fi
BUILD_DIR=${BUILD_DIR:-build-deb}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DQ47_BUILD_TESTS=OFF -DQ47_BUILD_BENCHMARKS=OFF ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j"$(nproc)"
(cd "$BUILD_DIR" && cpack -G DEB)
ls -1 "$BUILD_DIR"/q47dpv_*.deb
