#!/usr/bin/env bash
# The benchmarks, one entry point:
#   scripts/bench.sh NAME [ARGS...]   runs the bench NAME; ARGS go to it
#   scripts/bench.sh --help           lists the names, what each measures and how long it runs
# Each bench first brings the programs it runs up to date in the build in BUILD_DIR (default
# build/, configured beforehand); NO_BUILD=1 runs what is there. The build's output goes to
# stderr, so stdout carries the figures alone.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
# shellcheck source=scripts/common.sh
source scripts/common.sh

usage() {
    cat <<'EOF'
usage: scripts/bench.sh NAME [ARGS...]   (ARGS go to the bench; NAME --help lists them)
  core      one read exchange with the virtual compass on a pseudo-terminal, median of 50; 5 s
  gps       GPS download, uploads and a slot write on the paced compass on a pty; 3 min (40 s short)
  desktop   the window: first frame beside a bare window, memory, UI stalls of three sessions; 3 min
  startup   start-up phases and first frame, the window and a bare window taking turns 20 times; 10 s
  firmware  a whole 127,993-byte firmware update on the paced sim, beside stm32flash; 3 min
Short forms: gps --benchmark_filter='download|identical|one_slot|slot_write'; desktop and startup
--runs N. startup PROGRAM[:MODE]... compares builds. desktop and startup run under Xvfb.
BUILD_DIR=DIR uses another build (default build/); NO_BUILD=1 builds nothing first.
EOF
}

# Brings the programs (paths under BUILD_DIR, each named after its CMake target) up to date, unless
# NO_BUILD is set, and stops unless each of them is there.
build_programs() {
    local program targets=()
    for program in "$@"; do targets+=("$(basename "$program")"); done
    if [ -z "${NO_BUILD:-}" ]; then
        if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
            echo "bench.sh: no configured build in $BUILD_DIR; configure one first" \
                "(cmake -S . -B $BUILD_DIR -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)" >&2
            exit 1
        fi
        need_tool cmake
        if ! cmake --build "$BUILD_DIR" --target "${targets[@]}" >&2; then
            echo "bench.sh: building ${targets[*]} in $BUILD_DIR failed (the benchmarks need" \
                "libbenchmark-dev; q47dpv-bench needs the desktop app's Qt 6)" >&2
            exit 1
        fi
    fi
    for program in "$@"; do
        if [ ! -x "$BUILD_DIR/$program" ]; then
            echo "bench.sh: $BUILD_DIR/$program not found; build it first" \
                "(cmake --build $BUILD_DIR --target $(basename "$program"))" >&2
            exit 1
        fi
    done
}

# A Google Benchmark program: its own options pass through (--benchmark_filter=...,
# --benchmark_format=json, --help).
bench_google() {
    build_programs "bench/$1"
    local program="$BUILD_DIR/bench/$1"
    shift
    exec "$program" "$@"
}

bench_desktop() {
    need_tool python3
    build_programs bench/q47dpv-bench
    start_xvfb
    python3 scripts/bench_window.py desktop "$BUILD_DIR/bench/q47dpv-bench" "$@"
}

# Without a program named, the window and a bare window of this build's q47dpv-bench. Programs
# named may come from other builds (an older commit's bench): this build's bench is brought up to
# date all the same, as it is mostly one of them.
bench_startup() {
    need_tool python3
    if [ -z "${NO_BUILD:-}" ]; then build_programs bench/q47dpv-bench; fi
    start_xvfb
    python3 scripts/bench_window.py startup --bench "$BUILD_DIR/bench/q47dpv-bench" "$@"
}

# The firmware update bench: bench_firmware_update runs the update against q47dpv-sim on the sim's
# pseudo-terminal, and stm32flash (when installed) writes and verifies the same image on the sim's
# bootloader; then one table of the totals, the erase + program + verify times and their floors.
bench_firmware() {
    if [ $# -gt 0 ]; then
        if [ "$1" = "--help" ]; then usage; exit 0; fi
        echo "bench.sh firmware takes no arguments (SIZE=N sets the image size)" >&2
        exit 2
    fi
    build_programs bench/bench_firmware_update sim/q47dpv-sim
    local bench="$BUILD_DIR/bench/bench_firmware_update" sim="$BUILD_DIR/sim/q47dpv-sim"
    local size="${SIZE:-127993}"
    work="$(mktemp -d)"
    sim_pid=""
    stop_sim() {
        if [ -n "$sim_pid" ]; then stop_process "$sim_pid"; fi
        sim_pid=""
    }
    remove_work() { rm -rf "$work"; }
    on_exit stop_sim
    on_exit remove_work

    # Starts the sim with the given options and sets PTY to its device.
    start_sim() {
        : > "$work/sim.out"
        "$sim" "$@" > "$work/sim.out" 2> "$work/sim.err" &
        sim_pid=$!
        for _ in $(seq 100); do
            if grep -q '^PTY ' "$work/sim.out"; then
                PTY="$(sed -n 's/^PTY //p' "$work/sim.out" | head -n 1)"
                return 0
            fi
            sleep 0.1
        done
        echo "bench.sh firmware: the sim did not announce its pty" >&2
        cat "$work/sim.err" >&2
        exit 1
    }

    value() { sed -n "s/^$1 //p" "$2"; }

    run_update() {  # label, sim options..., -- bench options...
        local label="$1"; shift
        local sim_opts=() bench_opts=()
        while [ "$1" != "--" ]; do sim_opts+=("$1"); shift; done
        shift
        bench_opts=("$@")
        start_sim "${sim_opts[@]}"
        "$bench" --port "$PTY" --size "$size" "${bench_opts[@]}" > "$work/$label.txt"
        stop_sim
    }

    run_stm32flash() {  # label, baud
        local label="$1" baud="$2"
        if ! command -v stm32flash > /dev/null; then
            echo "na" > "$work/$label.txt"
            return 0
        fi
        start_sim --start-in-bootloader
        local t0 t1
        t0=$(date +%s.%N)
        stm32flash -b "$baud" -m 8n1 -w "$work/image.bin" -v "$PTY" > "$work/$label.log" 2>&1
        t1=$(date +%s.%N)
        stop_sim
        awk -v a="$t0" -v b="$t1" 'BEGIN { printf "total_s %.3f\n", b - a }' > "$work/$label.txt"
    }

    "$bench" --write-image "$work/image.bin" --size "$size"
    run_update normal --
    run_update force --start-in-bootloader -- --force 115200
    run_stm32flash stm_57600 57600
    run_stm32flash stm_115200 115200

    printf '\nFirmware update of a %s-byte image, q47dpv-sim paced at the line rate on a pty\n\n' \
        "$size"
    printf '%-28s %9s %9s %9s %9s %7s\n' "run" "total s" "floor s" "E+P+V s" "floor s" "over"
    local label f floor
    for label in normal force; do
        f="$work/$label.txt"
        printf '%-28s %9.2f %9.2f %9.2f %9.2f %6.1f%%\n' \
            "q47 $(value path "$f") path @ $(value baud "$f")" \
            "$(value total_s "$f")" "$(value total_floor_s "$f")" "$(value epv_s "$f")" \
            "$(value epv_floor_wire_s "$f")" \
            "$(awk -v m="$(value epv_s "$f")" -v f="$(value epv_floor_wire_s "$f")" \
                'BEGIN { print (m / f - 1) * 100 }')"
    done
    local stm baud path
    for stm in "stm_57600 57600 normal" "stm_115200 115200 force"; do
        read -r label baud path <<< "$stm"
        f="$work/$label.txt"
        if grep -q '^na' "$f"; then
            printf '%-28s %9s\n' "stm32flash -w -v @ $baud" "not installed"
        else
            floor="$(value epv_floor_unpaused_s "$work/$path.txt")"
            printf '%-28s %9s %9s %9.2f %9.2f %6.1f%%\n' "stm32flash -w -v @ $baud" "-" "-" \
                "$(value total_s "$f")" "$floor" \
                "$(awk -v m="$(value total_s "$f")" -v f="$floor" \
                    'BEGIN { print (m / f - 1) * 100 }')"
        fi
    done
    cat <<'NOTE'

E+P+V: erase + program + verify, from the erase command to the last block read back (for
stm32flash its whole run, which is mostly that). Its floor: every byte of that work in both
directions at 11 bits a byte, plus 0.01 s after each programmed block (stm32flash makes no such
pause, so its floor leaves them out). The first floor is the whole run's: the transfer's floor
plus the 4 s countdown, the restore's 1.3 s of pauses and the frames around the transfer.
NOTE
}

name="${1:-}"
case "$name" in
    "" | -h | --help | help) usage ;;
    core) shift; bench_google bench_exchange_pty "$@" ;;
    gps) shift; bench_google bench_gps_pty "$@" ;;
    desktop) shift; bench_desktop "$@" ;;
    startup) shift; bench_startup "$@" ;;
    firmware) shift; bench_firmware "$@" ;;
    *)
        echo "bench.sh: no bench named '$name'" >&2
        usage >&2
        exit 2
        ;;
esac
