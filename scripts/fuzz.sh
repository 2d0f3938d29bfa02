#!/usr/bin/env bash
# Runs one libFuzzer target for a while: scripts/fuzz.sh TARGET SECONDS
# (FUZZ_RUNS=N also stops it after N executions, whichever comes first. FUZZ_TIMEOUT=S sets the
# seconds one input may take before it counts as a hang, 10 by default; the time is wall time, so a
# long run at low priority on a busy machine needs more, or a descheduled input looks like a hang.)
# Builds the fuzz configuration in build-fuzz/ (clang-14, sanitizers) when needed, runs TARGET on
# a working copy of its seed corpus (fuzz/corpus/TARGET, which stays untouched) and prints the
# number of inputs executed. Exits non-zero on a crash, leak or time-out; the input that caused
# it is saved under build-fuzz/work/TARGET/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS   (targets: $(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//' | tr '\n' ' '))" >&2
  exit 2
fi
target=$1
seconds=$2
if [ ! -f "fuzz/$target.cpp" ]; then
  echo "no fuzz target '$target' (fuzz/$target.cpp)" >&2
  exit 2
fi

build="build-fuzz"
if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S . -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ47_BUILD_FUZZERS=ON "${launcher[@]}"
fi
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-2}" --target "$target"

work="$build/work/$target"
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/artifacts"
cp fuzz/corpus/"$target"/* "$work/corpus/"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log="$work/fuzz.log"
runs_limit=()
if [ -n "${FUZZ_RUNS:-}" ]; then runs_limit=(-runs="$FUZZ_RUNS"); fi
status=0
"$build/fuzz/$target" -max_total_time="$seconds" "${runs_limit[@]}" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log" >&2
  echo "$target: FAILED (exit $status) after ${runs:-?} executions; log $log, inputs in $work/artifacts/" >&2
  exit 1
fi
elapsed=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n1)
echo "$target: ${runs:-?} executions in ${elapsed:-$seconds}s (limit ${seconds}s), corpus $(ls "$work/corpus" | wc -l) inputs, no findings"
