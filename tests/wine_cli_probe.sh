#!/usr/bin/env bash
# The Windows build of q47dpv-cli, run under Wine, finds the virtual compass on COM5: Wine's
# dosdevices/com5 link points at the simulator's pseudo-terminal, so the program goes through the
# Win32 serial backend (CreateFile, SetCommState, ReadFile with time-outs) end to end.
# Usage: wine_cli_probe.sh SIM_PROGRAM CLI_EXE WINE_PREFIX_DIR
# Exits 77 (skipped) when Wine or the Windows build (scripts/cross-windows.sh) is missing.
set -euo pipefail
SIM=$1
CLI_EXE=$2
export WINEPREFIX=$(realpath -m "$3")  # Wine wants an absolute path
export WINEDEBUG=-all
# No .NET or web engine: they are not needed, and setting up a prefix would ask to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="

if ! command -v wine > /dev/null; then
  echo "SKIP: wine is not installed (apt-get install wine wine64)"
  exit 77
fi
if [ ! -f "$CLI_EXE" ]; then
  echo "SKIP: no Windows build at $CLI_EXE (make it with: bash scripts/cross-windows.sh)"
  exit 77
fi

work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2> /dev/null || true; wait "$sim_pid" 2> /dev/null || true; fi
  rm -f "$WINEPREFIX/dosdevices/com5"
  # The Wine server outlives the program by default and would hold the test's output open.
  wineserver -k > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The prefix is made once and kept: the first start of Wine takes several seconds.
# Making it now and then fails at once ("could not load kernel32.dll") and works when tried
# again on an empty folder, so a second attempt starts from scratch.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  for attempt in 1 2; do
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    echo "making the Wine prefix $WINEPREFIX (attempt $attempt)"
    if timeout 240 wine wineboot -i > "$work/wineboot.log" 2>&1 && wineserver -w &&
      [ -f "$WINEPREFIX/system.reg" ]; then
      break
    fi
    cat "$work/wineboot.log"
    wineserver -k > /dev/null 2>&1 || true
    if [ "$attempt" = 2 ]; then exit 1; fi
  done
fi

# One open of the pseudo-terminal per simulator: the kernel refuses a second even-parity setup of
# a pty that is already at that speed, which Wine reports as "Invalid parameter".
"$SIM" --link "$work/compass" > "$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -e "$work/compass" ] && break
  sleep 0.05
done
device=$(readlink -f "$work/compass") || { echo "the simulator did not start"; cat "$work/sim.out"; exit 1; }
ln -sfn "$device" "$WINEPREFIX/dosdevices/com5"

set +e
out=$(timeout 60 wine "$CLI_EXE" --port COM5 probe 2> "$work/cli.err")
status=$?
set -e
out=${out//$'\r'/}  # Windows text output ends its lines with CR LF
echo "q47dpv-cli.exe --port COM5 probe -> exit $status: $out"
cat "$work/cli.err"
[ "$status" -eq 0 ] && [ "$out" = "compass answered" ]
