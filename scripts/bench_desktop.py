#!/usr/bin/env python3
"""Desktop window figures, run by scripts/bench-desktop.sh on a display it started.

Times `q47dpv-bench shown` from just before each spawn to the first painted frame the program
reports (both sides read CLOCK_MONOTONIC: time.monotonic() here, steady_clock there), taking turns
with `q47dpv-bench bare-shown` (a bare window of the same size: what any Qt Widgets program pays
here), prints every run and both medians, then runs `q47dpv-bench session` (connect, read, Save
all), `q47dpv-bench gps` (GPS download and upload, then a firmware update: a whole demo session),
`q47dpv-bench firmware` (a whole firmware update: longest UI stall, duration, process CPU over the
run and during the restart countdown) and `q47dpv-bench idle` (the longest stall of a window left
alone: this machine's floor) once each and prints their figures.
"""
import argparse
import statistics
import subprocess
import sys
import time


def run_shown(bench, timeout_s, mode="shown"):
    start = time.monotonic()
    done = subprocess.run([bench, mode], capture_output=True, text=True, timeout=timeout_s)
    for line in done.stdout.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == "shown":
            return (float(fields[1]) - start) * 1000.0
    sys.exit(f"q47dpv-bench {mode} printed no 'shown' line (exit {done.returncode}):\n"
             f"{done.stdout}{done.stderr}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("bench", help="path of the q47dpv-bench program")
    parser.add_argument("--runs", type=int, default=10, help="start-up runs (default 10)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds per program run")
    args = parser.parse_args()

    # The window and a bare window of its size take turns, so both medians see the same machine.
    shown_ms, bare_ms = [], []
    for run in range(1, args.runs + 1):
        ms = run_shown(args.bench, args.timeout)
        bare = run_shown(args.bench, args.timeout, "bare-shown")
        shown_ms.append(ms)
        bare_ms.append(bare)
        print(f"run {run}: window shown after {ms:.1f} ms (bare window {bare:.1f} ms)", flush=True)
    print(f"window shown: median {statistics.median(shown_ms):.1f} ms over {args.runs} runs",
          flush=True)
    print(f"bare window shown: median {statistics.median(bare_ms):.1f} ms over {args.runs} runs",
          flush=True)

    # The GPS upload alone takes over a minute in real time (641 acknowledged writes).
    for mode, timeout_s in (("session", args.timeout), ("gps", max(args.timeout, 240.0)),
                            ("firmware", max(args.timeout, 120.0)),
                            ("idle", max(args.timeout, 120.0))):
        done = subprocess.run([args.bench, mode], capture_output=True, text=True,
                              timeout=timeout_s)
        if done.returncode != 0:
            sys.exit(f"q47dpv-bench {mode} failed (exit {done.returncode}):\n"
                     f"{done.stdout}{done.stderr}")
        sys.stdout.write(done.stdout)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
