#!/usr/bin/env bash
# Cross-compiles the core libraries and q47dpv-cli for 64-bit Windows with MinGW-w64, into
# build-mingw/ (or BUILD_DIR). The result, build-mingw/cli/q47dpv-cli.exe, is self-contained; the
# test "wine_cli_probe" runs it under Wine against the virtual compass. Needs the Debian package
# mingw-w64 (`scripts/install-deps.sh --cross` installs it, with Wine). No Qt, GoogleTest or
# pugixml for Windows is needed: the desktop app and the tests are not cross-built, and without
# pugixml the CLI is built without its GPX commands. CLI11 and nlohmann-json are header-only: the
# host's headers serve.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-mingw}
if ! command -v x86_64-w64-mingw32-g++-posix > /dev/null; then
  echo "x86_64-w64-mingw32-g++-posix not found: apt-get install mingw-w64" >&2
  exit 1
fi

# CLI11 is header-only and the same on every system. Give the cross compiler that one directory,
# not the host's whole /usr/include, whose C library headers are Linux ones.
CLI11_HEADER=$(find /usr/include /usr/local/include -path '*/CLI/CLI.hpp' -print -quit 2>/dev/null || true)
if [ -z "$CLI11_HEADER" ]; then
  echo "CLI11 headers not found: apt-get install libcli11-dev" >&2
  exit 1
fi
mkdir -p "$BUILD_DIR/cli11-include"
ln -sfn "$(dirname "$CLI11_HEADER")" "$BUILD_DIR/cli11-include/CLI"
# nlohmann-json (the --json output) likewise: header-only, its one folder.
JSON_HEADER=$(find /usr/include /usr/local/include -path '*/nlohmann/json.hpp' -print -quit 2>/dev/null || true)
if [ -z "$JSON_HEADER" ]; then
  echo "nlohmann-json headers not found: apt-get install nlohmann-json3-dev" >&2
  exit 1
fi
mkdir -p "$BUILD_DIR/json-include"
ln -sfn "$(dirname "$JSON_HEADER")" "$BUILD_DIR/json-include/nlohmann"

cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQ47_BUILD_GUI=OFF -DQ47_BUILD_TESTS=OFF \
  -DQ47_BUILD_BENCHMARKS=OFF -DCLI11_INCLUDE_DIR="$PWD/$BUILD_DIR/cli11-include" \
  -DNLOHMANN_JSON_INCLUDE_DIR="$PWD/$BUILD_DIR/json-include" ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j"$(nproc)" --target q47link q47settings q47gps q47firmware q47sim q47dpv-cli
echo "$BUILD_DIR/cli/q47dpv-cli.exe"
