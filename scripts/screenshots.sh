#!/usr/bin/env bash
# Pictures of the window on the screens people have, each on its own virtual X screen at its
# scale: the window fits the screen, its pages scroll where it is smaller than drawn, and it keeps
# its drawn 1320 x 940 where there is room. Writes docs/screenshots/*.png (or into DIR). The last
# picture is the backups list, holding backups that the CLI kept of q47dpv-sim's compass.
#   scripts/screenshots.sh [DIR]
# Builds nothing: expects q47dpv-demo, q47dpv-cli and q47dpv-sim in ./build or in BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="${1:-docs/screenshots}"
DEMO="${BUILD_DIR:-build}/app/q47dpv-demo"
CLI="${BUILD_DIR:-build}/cli/q47dpv-cli"
SIM="${BUILD_DIR:-build}/sim/q47dpv-sim"
for program in "$DEMO" "$CLI" "$SIM"; do
    [ -x "$program" ] || { echo "screenshots: $program not found; build it first" >&2; exit 1; }
done
mkdir -p "$OUT"

# shellcheck source=scripts/common.sh
source scripts/common.sh

shot() {  # NAME WIDTHxHEIGHT SCALE TAB [demo options]
    local name=$1 size=$2 scale=$3 tab=$4
    shift 4
    start_xvfb "$size"
    QT_SCALE_FACTOR="$scale" timeout 60 "$DEMO" --tab "$tab" --screenshot "$OUT/$name.png" \
        --delay-ms 9000 "$@" >/dev/null
    stop_xvfb
    echo "saved $OUT/$name.png"
}
shot 1366x768-s1-settings 1366x768 1 0 --connect
shot 1366x768-s1-gps 1366x768 1 1 --connect --download-gps --gps-slot 7
shot 1920x1080-s1.25-gps 1920x1080 1.25 1 --connect --download-gps --gps-slot 7
shot 1366x768-s1.25-gps 1366x768 1.25 1 --connect --download-gps --gps-slot 7
shot 1366x768-s1.25-settings 1366x768 1.25 0 --connect
shot 1920x1080-s1.5-settings 1920x1080 1.5 0 --connect
shot 1920x1080-s1.5-firmware 1920x1080 1.5 2 --connect
shot 2560x1440-s2-gps 2560x1440 2 1 --connect --download-gps --gps-slot 7
shot 1920x1200-s1-settings 1920x1200 1 0 --connect

# A few backups, kept by the CLI's writes on a virtual compass in a store of their own (a second
# apart, as writes are), then the list that "Backups..." opens on them.
work="$(mktemp -d)"
remove_work() { rm -rf "$work"; }
on_exit remove_work
"$SIM" --no-pacing >"$work/sim.out" &
sim_pid=$!
stop_sim() { stop_process "$sim_pid"; }
on_exit stop_sim
for _ in $(seq 100); do
    grep -q '^PTY ' "$work/sim.out" 2>/dev/null && break
    sleep 0.05
done
port="$(sed -n 's/^PTY //p' "$work/sim.out")"
[ -n "$port" ] || { echo "screenshots: q47dpv-sim gave no port" >&2; exit 1; }
cli() { "$CLI" --port "$port" --backup-dir "$work/backups" "$@" >/dev/null 2>&1; }
cli settings set "brightness=80%" "startup_text=REEF TEAM"
sleep 1
cli gps write-slot 3 --name "Shark Alley" --lat -34.6 --lon 19.35
sleep 1
"$CLI" --port "$port" gps download -o "$work/spots.q4g" >/dev/null
cli gps write-slot 5 --name "Blue Hole" --lat 17.3 --lon -87.5
sleep 1
cli gps upload "$work/spots.q4g"
stop_sim
Q47DPV_BACKUP_DIR="$work/backups" shot backups-list 1366x768 1 0 --backups
