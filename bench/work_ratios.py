#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0

"""The work factor's cost on this machine, level by level, in whole processes.

For each level: the cost of one PIN trial, that is libsodium's own
crypto_pwhash with the level's limits in a process of its own
(bench/yardstick/pwhash_yardstick.cpp) less that process's start; the time a
tessaret run at the level adds over the same run at level 0; and the ratio of
the two (target <= 1.05: the run hashes the PIN once, as the library does).
Commands run in turn after one warm-up round, and each figure is the median
over the rounds of that round's figure, as in bench/ratios.py.

    cmake --build build --target tessaret pwhash_yardstick
    python3 bench/work_ratios.py [--build build] [--image IMAGE] [--runs 5] [--levels 1,2,3]

The image defaults to a small fixture, so that decoding adds little noise.
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ratios import PIN, WALL, CPU, ERR, column, rounds, show  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Passes and memory in bytes of each level, as the program has them.
LEVELS = {1: (2, 64 << 20), 2: (3, 256 << 20), 3: (4, 1 << 30)}


def reported_work_ms(stderr):
    for line in stderr.splitlines():
        if line.startswith("PIN work time="):
            return int(line[len("PIN work time="):-len("ms")])
    sys.exit("no 'PIN work time=' line in:\n" + stderr)


def level_figures(args, level):
    passes, memory = LEVELS[level]
    run = [args.tessaret, "-pin", PIN, "-o", "1", args.image]
    r = rounds({
        "run0": run + ["-work", "0"],
        "run": run + ["-work", str(level)],
        "start": [args.yardstick, "0", "0"],
        "pwhash": [args.yardstick, str(passes), str(memory)],
    }, args.runs)
    trial = [h - s for h, s in zip(column(r["pwhash"], WALL), column(r["start"], WALL))]
    added = [w - z for w, z in zip(column(r["run"], WALL), column(r["run0"], WALL))]
    added_cpu = [w - z for w, z in zip(column(r["run"], CPU), column(r["run0"], CPU))]
    trial_cpu = [h - s for h, s in zip(column(r["pwhash"], CPU), column(r["start"], CPU))]
    print("level %d (%d passes, %d MiB):" % (level, passes, memory >> 20))
    show("  one trial, crypto_pwhash (ms)", 1e3 * statistics.median(trial), None,
         "wall; cpu %.0f ms" % (1e3 * statistics.median(trial_cpu)))
    show("  run's added time (ms)", 1e3 * statistics.median(added), None,
         "wall; cpu %.0f ms; reported PIN work time %d ms" % (
             1e3 * statistics.median(added_cpu),
             statistics.median(reported_work_ms(s[ERR]) for s in r["run"])))
    show("  added / crypto_pwhash", statistics.median(a / t for a, t in zip(added, trial)), 1.05,
         "median of the rounds' ratios; cpu %.3f" % statistics.median(
             a / t for a, t in zip(added_cpu, trial_cpu)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--image", default=os.path.join(ROOT, "testkit", "images", "a.ppm"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--levels", default="1,2,3")
    args = parser.parse_args()
    args.tessaret = os.path.join(args.build, "tessaret")
    args.yardstick = os.path.join(args.build, "pwhash_yardstick")
    for level in (int(v) for v in args.levels.split(",")):
        level_figures(args, level)
    return 0


if __name__ == "__main__":
    sys.exit(main())
