#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0

"""Several photographs in one run, and the surveys, against single runs and
against an earlier build, in whole processes on this machine.

Commands run in turn after one warm-up round (A B C A B C ...), or with
--shuffle in an order drawn anew for each round, and each figure is the
median over the rounds of that round's ratio, as in bench/ratios.py.
bench/cores_ratios.sh makes the images and calls this:
  cores_ratios.py --tessaret T [--before T0] [--runs N] [--shuffle SEED]
                  JPEG PROGRESSIVE PNG
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ratios import PIN, WALL, CPU, PEAK, column, median_ratio, rounds, show  # noqa: E402

# Lines of a report that tell how long something took, which differ run to run.
TIMING = re.compile(r"^(Image decode time|Image hash time|Key harvest time|PIN work time)=")


def derive(tessaret, images, *extra):
    return [tessaret, "-pin", PIN, *extra, *images]


def outputs(command):
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    report = [line for line in done.stderr.splitlines() if not TIMING.match(line)]
    return done.stdout, report


def same_results(args, commands):
    """The keys and reports of our build and the earlier one, timings aside."""
    for name, command in commands.items():
        ours, theirs = outputs(command), outputs([args.before] + command[1:])
        verdict = "same" if ours == theirs else "DIFFERENT"
        print(f"  {name:<32} keys and report {verdict}")
        if ours != theirs:
            sys.exit(f"{name}: ours\n{ours}\ntheirs\n{theirs}")


def three_images(args):
    images = args.images
    commands = {"three": derive(args.tessaret, images)}
    for i, name in enumerate(("jpeg", "progressive", "png")):
        commands[name] = derive(args.tessaret, images[i:i + 1])
    if args.before:
        commands["three-before"] = [args.before] + commands["three"][1:]
        for name in ("jpeg", "progressive", "png"):
            commands[name + "-before"] = [args.before] + commands[name][1:]
    r = rounds(commands, args.runs, shuffle_seed=args.shuffle)
    singles = [sum(x) for x in zip(*(column(r[n], WALL) for n in ("jpeg", "progressive", "png")))]
    three = column(r["three"], WALL)
    show("three images / sum of single runs", median_ratio(three, singles), 0.70,
         "medians %.0f ms / %.0f ms" % (1e3 * statistics.median(three),
                                        1e3 * statistics.median(singles)))
    if not args.before:
        return
    peak, peak_before = (statistics.median(column(r[n], PEAK)) for n in ("three", "three-before"))
    show("three images peak RSS / before", peak / peak_before, 1.25,
         "%.1f MB / %.1f MB" % (peak / 1e6, peak_before / 1e6))
    show("three images / before", median_ratio(three, column(r["three-before"], WALL)), None,
         "medians %.0f ms / %.0f ms" % (1e3 * statistics.median(three),
                                        1e3 * statistics.median(column(r["three-before"], WALL))))
    for name in ("jpeg", "progressive", "png"):
        ours, before = column(r[name], WALL), column(r[name + "-before"], WALL)
        show(f"single {name} / before", median_ratio(ours, before), 1.0,
             "medians %.0f ms / %.0f ms; cpu ratio %.3f" % (
                 1e3 * statistics.median(ours), 1e3 * statistics.median(before),
                 median_ratio(column(r[name], CPU), column(r[name + "-before"], CPU))))


def surveys(args):
    """Both surveys over the three images, against the earlier build."""
    commands = {
        "pin": [args.tessaret, "-pin", "*", *args.images],
        "mode": derive(args.tessaret, args.images, "-mode", "*"),
    }
    if not args.before:
        r = rounds(commands, args.runs, shuffle_seed=args.shuffle)
        for name in commands:
            print(f"{name} survey {1e3 * statistics.median(column(r[name], WALL)):7.0f} ms")
        return
    for name in ("pin", "mode"):
        commands[name + "-before"] = [args.before] + commands[name][1:]
    r = rounds(commands, args.runs, shuffle_seed=args.shuffle)
    for name, label in (("pin", "PIN survey (100 trials)"), ("mode", "mode survey")):
        ours, before = column(r[name], WALL), column(r[name + "-before"], WALL)
        show(f"{label} / before", median_ratio(ours, before), 0.65,
             "medians %.0f ms / %.0f ms; cpu ratio %.3f" % (
                 1e3 * statistics.median(ours), 1e3 * statistics.median(before),
                 median_ratio(column(r[name], CPU), column(r[name + "-before"], CPU))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tessaret", required=True)
    parser.add_argument("--before", help="an earlier tessaret build to compare with")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--shuffle", type=int, metavar="SEED",
                        help="run each round's commands in an order drawn from SEED")
    parser.add_argument("--skip", default="", help="comma-separated parts to skip: three,surveys")
    parser.add_argument("images", nargs=3, help="baseline JPEG, progressive JPEG, PNG")
    args = parser.parse_args()
    print(f"{args.runs} rounds after one warm-up; load average {os.getloadavg()[0]:.2f} "
          f"on {os.cpu_count()} processors")
    skip = set(filter(None, args.skip.split(",")))
    if args.before:
        print("keys and reports against the earlier build:")
        images = args.images
        same_results(args, {
            "three images": derive(args.tessaret, images),
            "three images, order PNG JPEG prog": derive(args.tessaret,
                                                         [images[2], images[0], images[1]]),
            "mode survey": derive(args.tessaret, images, "-mode", "*"),
        })
    if "three" not in skip:
        three_images(args)
    if "surveys" not in skip:
        surveys(args)


if __name__ == "__main__":
    main()
