#!/usr/bin/env python3
"""Figures of the desktop window from q47dpv-bench, run by scripts/bench.sh on a display it started:
the desktop figures, or the start-up phases of programs taking turns."""
import argparse
import collections
import os
import statistics
import subprocess
import sys
import time

DESKTOP = """\
Times `q47dpv-bench shown` from just before each spawn to the first painted frame the program
reports (both sides read CLOCK_MONOTONIC: time.monotonic() here, steady_clock there), taking turns
with `q47dpv-bench bare-shown` (a bare window of the same size: what any Qt Widgets program pays
here), prints every run and both medians, then runs `q47dpv-bench session` (connect, read, Save
all), `q47dpv-bench gps` (GPS download and upload, then a firmware update: a whole demo session),
`q47dpv-bench firmware` (a whole firmware update: longest UI stall, duration, process CPU over the
run and during the restart countdown) and `q47dpv-bench idle` (the longest stall of a window left
alone: this machine's floor) once each and prints their figures."""

STARTUP = """\
Each argument is PROGRAM or PROGRAM:MODE (MODE `shown`, the default, or `bare-shown`); without any,
the window and a bare window of the bench given with --bench. The programs take turns, RUNS times,
so every median sees the same machine; that makes it the way to compare two builds (for example
the bench of an older commit against the current one). For every program it prints the median
time of each start-up phase the program notes with Q47_BENCH_PHASES set (main, qapplication,
q47app, show, first_paint), of the first frame (shown) and of the whole start (total), all in
milliseconds, each phase from the end of the one before it and the first from the spawn."""


def run_to_first_frame(program, mode, timeout_s, phases=False):
    """Runs `program mode` and returns its start-up as (name, CLOCK_MONOTONIC seconds) pairs,
    beginning with ("spawn", the time just before the spawn) and ending with ("shown", the first
    painted frame); with phases, the program's start-up phases stand between them."""
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} is not an executable program")
    env = dict(os.environ, Q47_BENCH_PHASES="1") if phases else None
    start = time.monotonic()
    done = subprocess.run([program, mode], capture_output=True, text=True, env=env,
                          timeout=timeout_s)
    marks = [("spawn", start)]
    for line in (done.stderr + done.stdout).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[0] == "phase":
            marks.append((fields[1], float(fields[2])))
        elif len(fields) == 2 and fields[0] == "shown":
            marks.append(("shown", float(fields[1])))
            return marks
    sys.exit(f"{program} {mode} printed no 'shown' line (exit {done.returncode}):\n"
             f"{done.stdout}{done.stderr}")


def shown_ms(program, mode, timeout_s):
    """Milliseconds from the spawn of `program mode` to its first painted frame."""
    marks = run_to_first_frame(program, mode, timeout_s)
    return (marks[-1][1] - marks[0][1]) * 1000.0


def desktop(args):
    # The window and a bare window of its size take turns, so both medians see the same machine.
    window_ms, bare_ms = [], []
    for run in range(1, args.runs + 1):
        ms = shown_ms(args.bench, "shown", args.timeout)
        bare = shown_ms(args.bench, "bare-shown", args.timeout)
        window_ms.append(ms)
        bare_ms.append(bare)
        print(f"run {run}: window shown after {ms:.1f} ms (bare window {bare:.1f} ms)", flush=True)
    print(f"window shown: median {statistics.median(window_ms):.1f} ms over {args.runs} runs",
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


def startup(args):
    programs = args.programs
    if not programs:
        if not args.bench:
            sys.exit("startup: name the programs, or give --bench")
        programs = [args.bench, f"{args.bench}:bare-shown"]
    targets = []
    for argument in programs:
        program, _, mode = argument.partition(":")
        targets.append((argument, program, mode or "shown"))
    times = {argument: collections.OrderedDict() for argument, _, _ in targets}
    for _ in range(args.runs):
        for argument, program, mode in targets:
            marks = run_to_first_frame(program, mode, args.timeout, phases=True)
            # Each phase counts from the end of the one before it, the first from the spawn.
            for (_, previous), (name, at) in zip(marks, marks[1:]):
                times[argument].setdefault(name, []).append((at - previous) * 1000.0)
            times[argument].setdefault("total", []).append((marks[-1][1] - marks[0][1]) * 1000.0)
    for argument, _, _ in targets:
        medians = " | ".join(f"{name} {statistics.median(values):.1f}"
                             for name, values in times[argument].items())
        print(f"{argument}: {medians}  (medians of {args.runs}, ms)")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    benches = parser.add_subparsers(dest="name", required=True)

    desktop_parser = benches.add_parser(
        "desktop", help="first frame, memory, UI stalls", description=DESKTOP,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    desktop_parser.add_argument("bench", help="path of the q47dpv-bench program")
    desktop_parser.add_argument("--runs", type=int, default=10, help="start-up runs (default 10)")
    desktop_parser.set_defaults(run=desktop)

    startup_parser = benches.add_parser(
        "startup", help="start-up phases of programs taking turns", description=STARTUP,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    startup_parser.add_argument("programs", nargs="*", help="PROGRAM or PROGRAM:MODE")
    startup_parser.add_argument("--bench", help="q47dpv-bench to time when no program is named")
    startup_parser.add_argument("--runs", type=int, default=20,
                                help="runs of each program (default 20)")
    startup_parser.set_defaults(run=startup)

    for sub in (desktop_parser, startup_parser):
        sub.add_argument("--timeout", type=float, default=60.0, help="seconds per program run")
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
