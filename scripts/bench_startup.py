#!/usr/bin/env python3
"""Start-up phases of one or more q47dpv-bench programs, run by scripts/bench-startup.sh.

Each argument is PROGRAM or PROGRAM:MODE (MODE `shown`, the default, or `bare-shown`). The programs
take turns, RUNS times, so every median sees the same machine; that makes it the way to compare two
builds (for example the bench of an older commit against the current one). For every program it
prints the median time of each start-up phase the program notes with Q47_BENCH_PHASES set (main,
qapplication, q47app, show, first_paint), of the first frame (shown) and of the whole start (total),
all in milliseconds from the spawn.
"""
import argparse
import collections
import os
import statistics
import subprocess
import sys
import time


def run_once(program, mode, timeout_s):
    env = dict(os.environ, Q47_BENCH_PHASES="1")
    start = time.monotonic()
    done = subprocess.run([program, mode], capture_output=True, text=True, env=env,
                          timeout=timeout_s)
    phases = []
    previous = start
    for line in (done.stderr + done.stdout).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[0] == "phase":
            name, at = fields[1], float(fields[2])
        elif len(fields) == 2 and fields[0] == "shown":
            name, at = "shown", float(fields[1])
        else:
            continue
        phases.append((name, (at - previous) * 1000.0))
        previous = at
    if not phases or phases[-1][0] != "shown":
        sys.exit(f"{program} {mode} printed no 'shown' line (exit {done.returncode}):\n"
                 f"{done.stdout}{done.stderr}")
    phases.append(("total", (previous - start) * 1000.0))
    return phases


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+", help="PROGRAM or PROGRAM:MODE")
    parser.add_argument("--runs", type=int, default=20, help="runs of each program (default 20)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds per program run")
    args = parser.parse_args()

    targets = []
    for argument in args.programs:
        program, _, mode = argument.partition(":")
        targets.append((argument, program, mode or "shown"))
    times = {argument: collections.OrderedDict() for argument, _, _ in targets}
    for _ in range(args.runs):
        for argument, program, mode in targets:
            for name, ms in run_once(program, mode, args.timeout):
                times[argument].setdefault(name, []).append(ms)
    for argument, _, _ in targets:
        medians = " | ".join(f"{name} {statistics.median(values):.1f}"
                             for name, values in times[argument].items())
        print(f"{argument}: {medians}  (medians of {args.runs}, ms)")


if __name__ == "__main__":
    main()
