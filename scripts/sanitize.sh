#!/usr/bin/env bash
# Builds the test suites with a sanitizer and runs them all (desktop tests offscreen):
#   bash scripts/sanitize.sh address    # AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   bash scripts/sanitize.sh thread     # ThreadSanitizer, in build-tsan/
# Any report fails the run. Builds only what the tests need (the test programs, the virtual compass
# and the CLI they start), at -O1 with line tables, which is what sanitizer reports need and builds
# far faster than a full optimised, fully debuggable build. The Wine test is left out: the Windows
# program it runs is not built with a sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-}"
case "$mode" in
  address) dir="${BUILD_DIR:-build-asan}" ;;
  thread) dir="${BUILD_DIR:-build-tsan}" ;;
  *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g1" -DQ47_SANITIZE="$mode" \
  -DQ47_BUILD_BENCHMARKS=OFF "${launcher[@]}"
cmake --build "$dir" -j"$(nproc)" --target q47_tests q47_gui_tests q47dpv-sim q47dpv-cli

here="$(pwd)/scripts/sanitizers"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
# ignore_noninstrumented_modules: Qt's raster painting hands image work to pooled threads inside
# libQt6Gui and libQt6Core, which are not built with ThreadSanitizer; the allocation on the UI thread
# and the free on a pooled thread, both made by Qt, were reported as races because Qt's own locks
# are invisible to the checker. With this, what those libraries do through malloc, free and the
# thread calls is not checked; every access made by our own code still is.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$here/tsan.supp:print_suppressions=0"
ctest --test-dir "$dir" --output-on-failure --timeout 600 -j"$(nproc)" -E '^wine_cli_probe$'
