#!/usr/bin/env bash
# CI fuzzing pass: builds every libFuzzer target and runs each for FUZZ_SECONDS (30 by default),
# failing on any crash, leak or time-out. Installs clang when it is missing (CI: fresh Debian 12,
# as root; the other build dependencies come from scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}

if ! command -v clang++-14 >/dev/null || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
fi

targets=$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQ47_BUILD_FUZZERS=ON
fi
# shellcheck disable=SC2086
cmake --build build-fuzz -j"$(nproc)" --target $targets

failed=()
for t in $targets; do
  if ! bash scripts/fuzz.sh "$t" "$seconds"; then failed+=("$t"); fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: all targets ran ${seconds}s each without findings"
