#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0

"""Whole-process crypt timings against the floor of any durable result and
against age.

For each crypto choice and direction, the file form (`-t IN -u OUT`, whose
result is synced before it takes its name) is timed against `cp IN OUT &&
sync OUT` and against age 1.1 with an X25519 recipient timed to the same
point (`age ... && sync OUT`); the pipe forms (`-t - -u -`) against age in a
pipe; the text forms against coreutils base64. Commands run in turn, round
after round, each after `sync`; the figures are medians of the rounds: wall
time, CPU time (user + system of the whole command, the sync included) and
the largest process's peak memory.

Usage: bench/disk_ratios.py [path/to/tessaret] [--mib N] [--rounds N] [--dir D]
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

KEY = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"


def measure(command):
    """Runs the shell `command`; returns (wall s, CPU s, peak MiB)."""
    subprocess.run(["sync"], check=True)
    start = time.monotonic()
    process = subprocess.Popen(["sh", "-c", command], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {command}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def compare(name, ours, others, rounds):
    """Times `ours` and each of `others` (label -> command) in turn; prints
    the medians and our ratios to each."""
    commands = {"tessaret": ours, **others}
    figures = {label: [] for label in commands}
    for _ in range(rounds):
        for label, command in commands.items():
            figures[label].append(measure(command))
    median = {label: [statistics.median(f[i] for f in runs) for i in range(3)]
              for label, runs in figures.items()}
    wall, cpu, peak = median["tessaret"]
    line = f"{name:<28} {wall:6.3f} s  cpu {cpu:6.3f} s  peak {peak:5.1f} MiB"
    for label in others:
        other_wall, other_cpu, _ = median[label]
        line += f" | /{label}: wall {wall / other_wall:4.2f} cpu {cpu / other_cpu:4.2f}"
    print(line, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", nargs="?", default="build/tessaret")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--dir", default=None, help="folder for the files (default: a new one)")
    args = parser.parse_args()
    work = args.dir or tempfile.mkdtemp(prefix="disk-ratios-", dir=".")
    t = shlex.quote(os.path.abspath(args.program))
    q = lambda name: shlex.quote(os.path.join(work, name))
    plain, out = q("plain"), q("out")
    # Made by head, so that this process stays small: a command started from
    # it would otherwise count its memory in its peak.
    subprocess.run(f"head -c {args.mib << 20} /dev/urandom > {plain}", shell=True, check=True)
    subprocess.run(f"rm -f {q('age.key')}; age-keygen -o {q('age.key')} 2>/dev/null", shell=True, check=True)
    recipient = subprocess.run(["age-keygen", "-y", os.path.join(work, "age.key")],
                               capture_output=True, text=True, check=True).stdout.strip()
    age_enc, age_dec = f"age -r {recipient}", f"age -d -i {q('age.key')}"
    subprocess.run(f"{age_enc} -o {q('plain.age')} {plain}", shell=True, check=True)
    subprocess.run(f"base64 {plain} > {q('plain.b64')}", shell=True, check=True)
    tess = f"{t} -k {KEY}"
    copy = f"cp {plain} {out} && sync {out}"
    print(f"{args.mib} MiB, medians of {args.rounds} rounds; ratios are tessaret / other")
    for choice in ["a", "x", "ax"]:
        sealed = q(f"sealed.{choice}")
        subprocess.run(f"{tess} -e -c {choice} -t {plain} -u {sealed} 2>/dev/null", shell=True,
                       check=True)
        compare(f"encrypt -c {choice} file", f"{tess} -e -c {choice} -t {plain} -u {out} 2>/dev/null",
                {"cp+sync": copy, "age": f"{age_enc} -o {out} {plain} && sync {out}"}, args.rounds)
        compare(f"decrypt -c {choice} file", f"{tess} -d -c {choice} -t {sealed} -u {out} 2>/dev/null",
                {"cp+sync": copy, "age": f"{age_dec} -o {out} {q('plain.age')} && sync {out}"},
                args.rounds)
        compare(f"decrypt {choice}, no -c, file", f"{tess} -d -t {sealed} -u {out} 2>/dev/null",
                {"cp+sync": copy}, args.rounds)
        compare(f"encrypt -c {choice} pipe|pipe",
                f"cat {plain} | {tess} -e -c {choice} -t - -u - 2>/dev/null | cat >/dev/null",
                {"age": f"cat {plain} | {age_enc} | cat >/dev/null"}, args.rounds)
        compare(f"decrypt {choice} file|pipe", f"{tess} -d -t {sealed} -u - 2>/dev/null | cat >/dev/null",
                {"age": f"{age_dec} {q('plain.age')} | cat >/dev/null"}, args.rounds)
        compare(f"decrypt {choice} pipe|pipe",
                f"cat {sealed} | {tess} -d -t - -u - 2>/dev/null | cat >/dev/null",
                {"age": f"cat {q('plain.age')} | {age_dec} | cat >/dev/null"}, args.rounds)
    compare("text: file to lines", f"{tess} -e -t {plain} 2>/dev/null >{out}",
            {"base64": f"base64 {plain} >{out}"}, args.rounds)
    compare("text: lines to file", f"{tess} -e -u {out} <{q('plain.b64')} 2>/dev/null",
            {"base64 -d": f"base64 -d {q('plain.b64')} >{out}"}, args.rounds)
    if not args.dir:
        subprocess.run(["rm", "-rf", work], check=True)


if __name__ == "__main__":
    main()
