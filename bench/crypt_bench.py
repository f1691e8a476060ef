#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0

"""Whole-process measurement of file encryption against openssl.

Encrypts one file of random bytes (256 MiB by default) with
`tessaret -key ... -e -ff` (AES-GCM) and with `openssl enc -aes-256-ctr`,
alternating the two, and prints the median wall times, their ratio, and the
peak resident memory of each process relative to the file size. Decryption
and the other crypto choices are measured too, for information.

Decryption from a file into a pipe, every crypto choice, is measured against
age with an X25519 recipient, interleaved: the medians of each, their ratio
(targets 0.8 for AES-GCM and XChaCha20-Poly1305, 1.0 for the cascade) and
the peak resident memory (target under 32 MiB). --pipe-only measures just
that.

Usage: bench/crypt_bench.py [path/to/tessaret] [--mib N] [--runs N] [--dir D] [--pipe-only]
"""
import argparse
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

KEY = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
IV = "000102030405060708090a0b0c0d0e0f"


def measure(command):
    """Runs `command`; returns (wall seconds, peak RSS in bytes, CPU seconds)."""
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(command, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"failed ({process.returncode}): {' '.join(command)}\n"
                 f"{process.stderr.read().decode(errors='replace')}")
    process.stderr.close()
    return elapsed, usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime


def series(commands, runs):
    """Runs the named commands in turn, `runs` times after one warm-up each."""
    results = {name: [] for name in commands}
    for name, command in commands.items():
        measure(command)
    for _ in range(runs):
        for name, command in commands.items():
            results[name].append(measure(command))
    return results


def summary(samples, size):
    seconds = statistics.median(s for s, _, _ in samples)
    cpu = statistics.median(c for _, _, c in samples)
    peak = max(r for _, r, _ in samples)
    return seconds, cpu, f"median {seconds:.3f} s (CPU {cpu:.3f} s), peak RSS " \
                         f"{peak / 2**20:.0f} MiB ({peak / size:.2f} x file)"


def pipe_decryption_against_age(binary, folder, plain, runs):
    """Decryption file -> pipe of every crypto choice against age, each
    drained by cat, interleaved round by round."""
    key_file = os.path.join(folder, "age-key.txt")
    subprocess.run(["age-keygen", "-o", key_file], check=True, capture_output=True)
    recipient = re.search(r"age1\w+", open(key_file).read()).group(0)
    sealed_age = os.path.join(folder, "sealed.age")
    subprocess.run(["age", "-r", recipient, "-o", sealed_age, plain], check=True)

    def drained(words):
        return ["sh", "-c", " ".join(map(shlex.quote, words)) + " | cat >/dev/null"]

    commands = {"age -d | cat": drained(["age", "-d", "-i", key_file, sealed_age])}
    for choice in ("a", "x", "ax"):
        sealed = os.path.join(folder, "pipe_sealed_" + choice)
        subprocess.run([binary, "-k", KEY, "-e", "-c", choice, "-t", plain, "-u", sealed],
                       check=True, stderr=subprocess.DEVNULL)
        commands[f"tessaret -d -c {choice} | cat"] = drained(
            [binary, "-k", KEY, "-d", "-t", sealed, "-u", "-"])
    results = series(commands, runs)
    size = os.path.getsize(plain)
    age_seconds = statistics.median(s for s, _, _ in results["age -d | cat"])
    print(f"decryption file -> pipe, {size >> 20} MiB, {runs} interleaved rounds")
    for name, samples in results.items():
        seconds, _, text = summary(samples, size)
        ratio = "" if name.startswith("age") else \
            f", ratio to age {seconds / age_seconds:.2f} " \
            f"(target <= {1.0 if name.endswith('ax | cat') else 0.8})"
        print(f"  {name:28} {text}{ratio}")
    for choice in ("a", "x", "ax"):
        os.remove(os.path.join(folder, "pipe_sealed_" + choice))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/tessaret")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", default=None, help="folder for the test files")
    parser.add_argument("--pipe-only", action="store_true",
                        help="only decryption into a pipe against age")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    with tempfile.TemporaryDirectory(dir=args.dir) as folder:
        plain = os.path.join(folder, "plain")
        size = args.mib * 2**20
        with open(plain, "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(2**20))
        sealed = os.path.join(folder, "sealed")
        if args.pipe_only:
            pipe_decryption_against_age(binary, folder, plain, args.runs)
            return

        def tessaret(*words):
            return [binary, "-k", KEY, *words]

        commands = {
            "tessaret -e (AES-GCM)": tessaret("-e", "-ff", "-t", plain, "-u", sealed),
            "openssl enc -aes-256-ctr": ["openssl", "enc", "-aes-256-ctr", "-K", KEY, "-iv", IV,
                                         "-in", plain, "-out", os.path.join(folder, "ctr")],
        }
        results = series(commands, args.runs)
        print(f"{args.mib} MiB file, {args.runs} runs each")
        times, cpus = {}, {}
        for name, samples in results.items():
            times[name], cpus[name], text = summary(samples, size)
            print(f"  {name:28} {text}")
        ours, theirs = "tessaret -e (AES-GCM)", "openssl enc -aes-256-ctr"
        print(f"  ratio tessaret / openssl: wall {times[ours] / times[theirs]:.2f}, "
              f"CPU {cpus[ours] / cpus[theirs]:.2f} (target <= 1.3)")

        others = {}
        for choice in ("a", "x", "ax"):
            out = os.path.join(folder, "sealed_" + choice)
            subprocess.run(tessaret("-e", "-ff", "-c", choice, "-t", plain, "-u", out),
                           check=True, stderr=subprocess.DEVNULL)
            if choice != "a":
                others[f"tessaret -e -c {choice}"] = tessaret(
                    "-e", "-ff", "-c", choice, "-t", plain, "-u", out + ".again")
            others[f"tessaret -d -c {choice}"] = tessaret(
                "-d", "-ff", "-c", choice, "-t", out, "-u", os.path.join(folder, "opened"))
        for name, samples in series(others, max(1, args.runs // 2)).items():
            print(f"  {name:28} {summary(samples, size)[2]}")
        pipe_decryption_against_age(binary, folder, plain, args.runs)


if __name__ == "__main__":
    main()
