#!/usr/bin/env bash
# Pictures of the window on the screens people have, each on its own virtual X screen at its
# scale: the window fits the screen, its pages scroll where it is smaller than drawn, and it keeps
# its drawn 1320 x 940 where there is room. Writes docs/screenshots/*.png (or into DIR).
#   scripts/screenshots.sh [DIR]
# Builds nothing: expects q47dpv-demo in ./build or in BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="${1:-docs/screenshots}"
DEMO="${BUILD_DIR:-build}/app/q47dpv-demo"
[ -x "$DEMO" ] || { echo "screenshots: $DEMO not found; build it first" >&2; exit 1; }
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
