#!/usr/bin/env bash
# Pictures of the window on the screens people have, each on its own virtual X screen at its
# scale: the window fits the screen, its pages scroll where it is smaller than drawn, and it keeps
# its drawn 1320 x 940 where there is room. Writes docs/screenshots/*.png (or into DIR).
#   scripts/screenshots.sh [DIR]
# Needs Xvfb and a build of q47dpv-demo in ./build (or BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="${1:-docs/screenshots}"
DEMO="${BUILD_DIR:-build}/app/q47dpv-demo"
[ -x "$DEMO" ] || { echo "screenshots: $DEMO not found; build it first" >&2; exit 1; }
mkdir -p "$OUT"
display=90
shot() {  # NAME WIDTH HEIGHT SCALE TAB [demo options]
    local name=$1 width=$2 height=$3 scale=$4 tab=$5
    shift 5
    display=$((display + 1))
    Xvfb ":$display" -screen 0 "${width}x${height}x24" -nolisten tcp >/dev/null 2>&1 &
    local xvfb=$!
    sleep 1
    DISPLAY=":$display" QT_SCALE_FACTOR="$scale" timeout 60 "$DEMO" --tab "$tab" \
        --screenshot "$OUT/$name.png" --delay-ms 9000 "$@" >/dev/null 2>&1 || echo "screenshots: $name failed" >&2
    kill "$xvfb"
    wait "$xvfb" 2>/dev/null || true
    echo "$OUT/$name.png"
}
shot 1366x768-s1-settings 1366 768 1 0 --connect
shot 1366x768-s1-gps 1366 768 1 1 --connect --download-gps --gps-slot 7
shot 1920x1080-s1.25-gps 1920 1080 1.25 1 --connect --download-gps --gps-slot 7
shot 1920x1080-s1.5-settings 1920 1080 1.5 0 --connect
shot 1920x1080-s1.5-firmware 1920 1080 1.5 2 --connect
shot 2560x1440-s2-gps 2560 1440 2 1 --connect --download-gps --gps-slot 7
shot 1920x1200-s1-settings 1920 1200 1 0 --connect
