#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0

"""Whole-process measurement of age files against Debian's age 1.1.1.

On one file of random bytes (1 GiB by default) and one X25519 recipient,
runs in interleaved rounds, each round every command once in this order:
  pipe -> pipe encryption:  cat IN | tessaret -age-to R -c age -e -t - -u - | cat
                            cat IN | age -r R | cat
  pipe -> pipe decryption:  cat ENC | tessaret -d -age-keys K -t - -u - | cat
                            cat ENC | age -d -i K | cat
  the floor:                cat IN | cat | cat
  file -> file decryption:  tessaret -d -age-keys K -t ENC -u OUT
                            cp IN OUT && sync OUT
  file -> file encryption:  tessaret -age-to R -c age -e -t IN -u OUT
and prints the median wall time of each, the ratios (targets: at most 0.70
of age's time for the pipe runs, at most 1.10 of cp and sync for the file
runs) and the peak resident memory of tessaret (target: at most 32 MiB).
The pipes end in /dev/null. Each file run comes right after an untimed copy
of IN, removed (see warm_page_cache). Take figures only on an otherwise idle
machine.

Usage: bench/age_files.py [path/to/tessaret] [--mib N] [--runs N] [--dir D]
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def run_timed(command):
    start = time.monotonic()
    subprocess.run(["bash", "-c", "set -o pipefail; " + command], check=True)
    return time.monotonic() - start


def warm_page_cache(work):
    """Writes and removes 1 GiB, untimed, so that the file run after it finds
    free page-cache pages in the same state as every other file run. On a
    virtual machine, pages left free for a few seconds go back to the host,
    and a writer that takes them again pays for it in the kernel's copy: the
    first file run after the pipe runs took up to twice as long for that
    alone, whichever program it was."""
    source, copy = os.path.join(work, "in"), os.path.join(work, "warm")
    subprocess.run(["cp", source, copy], check=True)
    os.remove(copy)


def peak_kib(argv):
    """Peak resident memory of one process run alone, in KiB."""
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(argv, stdout=null, stderr=null)
        _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise SystemExit(f"failed: {shlex.join(argv)}")
    return usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tessaret", nargs="?", default="build/tessaret")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=os.environ.get("TMPDIR", "/tmp"))
    args = parser.parse_args()
    t = shlex.quote(os.path.abspath(args.tessaret))

    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        q = lambda name: shlex.quote(os.path.join(work, name))
        subprocess.run(["age-keygen", "-o", os.path.join(work, "key.txt")], check=True,
                       stderr=subprocess.DEVNULL)
        recipient = subprocess.run(["age-keygen", "-y", os.path.join(work, "key.txt")],
                                   check=True, capture_output=True, text=True).stdout.strip()
        subprocess.run(f"head -c {args.mib}M /dev/urandom > {q('in')}", shell=True, check=True)
        subprocess.run(f"age -r {recipient} -o {q('in.age')} {q('in')}", shell=True, check=True)

        commands = {
            "encrypt pipe, tessaret": f"cat {q('in')} | {t} -q -age-to {recipient} -c age -e "
                                      f"-t - -u - | cat > /dev/null",
            "encrypt pipe, age": f"cat {q('in')} | age -r {recipient} | cat > /dev/null",
            "decrypt pipe, tessaret": f"cat {q('in.age')} | {t} -q -d -age-keys {q('key.txt')} "
                                      f"-t - -u - | cat > /dev/null",
            "decrypt pipe, age": f"cat {q('in.age')} | age -d -i {q('key.txt')} | cat > /dev/null",
            "cat | cat | cat": f"cat {q('in')} | cat | cat > /dev/null",
            "decrypt file, tessaret": f"{t} -q -d -age-keys {q('key.txt')} -t {q('in.age')} "
                                      f"-u {q('out')}",
            "cp && sync": f"cp {q('in')} {q('out')} && sync {q('out')}",
            "encrypt file, tessaret": f"{t} -q -age-to {recipient} -c age -e -t {q('in')} "
                                      f"-u {q('out.age')}",
        }
        times = {name: [] for name in commands}
        file_runs = {"decrypt file, tessaret", "cp && sync", "encrypt file, tessaret"}
        for round_number in range(args.runs):
            for name, command in commands.items():
                if name in file_runs:
                    warm_page_cache(work)
                times[name].append(run_timed(command))
                subprocess.run(["rm", "-f", os.path.join(work, "out"),
                                os.path.join(work, "out.age")])
            print(f"round {round_number + 1} of {args.runs} done", file=sys.stderr)

        median = {name: statistics.median(values) for name, values in times.items()}
        print(f"{args.mib} MiB, {args.runs} interleaved rounds, median wall seconds:")
        for name, value in median.items():
            print(f"  {name:24} {value:7.3f}")
        ratio = lambda a, b: median[a] / median[b]
        print(f"encrypt pipe  tessaret/age     {ratio('encrypt pipe, tessaret', 'encrypt pipe, age'):.2f} (target <= 0.70)")
        print(f"decrypt pipe  tessaret/age     {ratio('decrypt pipe, tessaret', 'decrypt pipe, age'):.2f} (target <= 0.70)")
        print(f"decrypt file  tessaret/(cp+sync) {ratio('decrypt file, tessaret', 'cp && sync'):.2f} (target <= 1.10)")
        print(f"encrypt file  tessaret/(cp+sync) {ratio('encrypt file, tessaret', 'cp && sync'):.2f} (target <= 1.10)")

        decrypt = peak_kib([args.tessaret, "-q", "-d", "-age-keys", os.path.join(work, "key.txt"),
                            "-t", os.path.join(work, "in.age"), "-u", os.path.join(work, "out")])
        encrypt = peak_kib([args.tessaret, "-q", "-age-to", recipient, "-c", "age", "-e", "-t",
                            os.path.join(work, "in"), "-u", os.path.join(work, "out.age")])
        print(f"peak memory, tessaret: decrypt {decrypt / 1024:.1f} MiB, encrypt "
              f"{encrypt / 1024:.1f} MiB (target <= 32 MiB)")


if __name__ == "__main__":
    main()
