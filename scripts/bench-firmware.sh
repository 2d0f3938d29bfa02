#!/usr/bin/env bash
# A whole firmware update of a 127,993-byte image against the virtual compass program paced at the
# line rate on a pseudo-terminal: the normal path at 57600 and the force path at 115200 (RF mode),
# with stm32flash writing and verifying the same image on the same paced bootloader beside them.
# Prints a table of the total time, the time of erase + program + verify, and their floors. Builds
# nothing: expects bench_firmware_update and q47dpv-sim in ./build or in BUILD_DIR. Takes about
# four minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
BENCH="$BUILD_DIR/bench/bench_firmware_update"
SIM="$BUILD_DIR/sim/q47dpv-sim"
SIZE="${SIZE:-127993}"
for program in "$BENCH" "$SIM"; do
    if [ ! -x "$program" ]; then
        echo "bench-firmware: $program not found; build it first" \
            "(cmake --build $BUILD_DIR --target bench_firmware_update q47dpv-sim)" >&2
        exit 1
    fi
done

work="$(mktemp -d)"
sim_pid=""
stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
    fi
}
trap 'stop_sim; rm -rf "$work"' EXIT

# Starts the sim with the given options and sets PTY to its device.
start_sim() {
    : > "$work/sim.out"
    "$SIM" "$@" > "$work/sim.out" 2> "$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 100); do
        if grep -q '^PTY ' "$work/sim.out"; then
            PTY="$(sed -n 's/^PTY //p' "$work/sim.out" | head -n 1)"
            return 0
        fi
        sleep 0.1
    done
    echo "bench-firmware: the sim did not announce its pty" >&2
    cat "$work/sim.err" >&2
    exit 1
}

value() { sed -n "s/^$1 //p" "$2"; }

"$BENCH" --write-image "$work/image.bin" --size "$SIZE"

run_update() {  # label, sim options..., -- bench options...
    local label="$1"; shift
    local sim_opts=() bench_opts=()
    while [ "$1" != "--" ]; do sim_opts+=("$1"); shift; done
    shift
    bench_opts=("$@")
    start_sim "${sim_opts[@]}"
    "$BENCH" --port "$PTY" --size "$SIZE" "${bench_opts[@]}" > "$work/$label.txt"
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

run_update normal --
run_update force --start-in-bootloader -- --force 115200
run_stm32flash stm_57600 57600
run_stm32flash stm_115200 115200

printf '\nFirmware update of a %s-byte image, q47dpv-sim paced at the line rate on a pty\n\n' "$SIZE"
printf '%-28s %9s %9s %9s %9s %7s\n' "run" "total s" "floor s" "E+P+V s" "floor s" "over"
for label in normal force; do
    f="$work/$label.txt"
    printf '%-28s %9.2f %9.2f %9.2f %9.2f %6.1f%%\n' \
        "q47 $(value path "$f") path @ $(value baud "$f")" \
        "$(value total_s "$f")" "$(value total_floor_s "$f")" "$(value epv_s "$f")" \
        "$(value epv_floor_wire_s "$f")" \
        "$(awk -v m="$(value epv_s "$f")" -v f="$(value epv_floor_wire_s "$f")" 'BEGIN { print (m / f - 1) * 100 }')"
done
for pair in "stm_57600 57600 normal" "stm_115200 115200 force"; do
    set -- $pair
    f="$work/$1.txt"
    if grep -q '^na' "$f"; then
        printf '%-28s %9s\n' "stm32flash -w -v @ $2" "not installed"
    else
        floor="$(value epv_floor_unpaused_s "$work/$3.txt")"
        printf '%-28s %9s %9s %9.2f %9.2f %6.1f%%\n' "stm32flash -w -v @ $2" "-" "-" \
            "$(value total_s "$f")" "$floor" \
            "$(awk -v m="$(value total_s "$f")" -v f="$floor" 'BEGIN { print (m / f - 1) * 100 }')"
    fi
done
cat <<'NOTE'

E+P+V: erase + program + verify, from the erase command to the last block read back (for
stm32flash its whole run, which is mostly that). Its floor: every byte of that work in both
directions at 11 bits a byte, plus 0.01 s after each programmed block (stm32flash makes no such
pause, so its floor leaves them out). The first floor is the whole run's: the transfer's floor
plus the 4 s countdown, the restore's 1.3 s of pauses and the frames around the transfer.
NOTE
