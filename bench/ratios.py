#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0

"""Whole-process ratios of tessaret against its yardsticks on this machine.

Runs each group of commands in turn (A B C A B C ...) after one warm-up
round, and prints the median over the rounds of each round's ratio, so that
a machine whose speed drifts during the measurement still compares like with
like. Wall and CPU seconds and the peak resident memory come from the
operating system's accounting of each finished process (wait4), as
/usr/bin/time reports them.

bench/ratios.sh builds the program and the inputs, then calls this script:
  ratios.py --tessaret T --jpeg J --progressive J --png P --png-yardstick Y
            --decoded-bytes N --hash-input H --empty E --plain P --dir D
            [--before T] [--runs N] [--plain-large P2]
"""
import argparse
import os
import contextlib
import random
import re
import shlex
import statistics
import subprocess
import sys
import time

KEY = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
IV = "000102030405060708090a0b0c0d0e0f"
PIN = "27182818"


def run(command):
    """Runs `command` (a word list, or a tuple of the list, a file for
    standard input and a file for standard output); returns (wall s, cpu s,
    peak RSS bytes, standard error)."""
    command, stdin, stdout = command if isinstance(command, tuple) else (command, None, None)
    start = time.monotonic()
    with open(stdin or os.devnull, "rb") as source, open(stdout or os.devnull, "wb") as null:
        process = subprocess.Popen(command, stdin=source, stdout=null,
                                   stderr=subprocess.PIPE)
        err = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"failed ({code}): {' '.join(command)}\n{err.decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, err.decode()


def rounds(commands, count, also=None, shuffle_seed=None):
    """Runs the named commands in turn, `count` rounds after one warm-up round;
    `also`, a function, runs at the end of each round and its results are
    listed under "also". With `shuffle_seed`, each round takes the commands in
    an order of its own, drawn from that seed, so that no command always
    follows the same one (a run inherits the memory state the one before left
    behind)."""
    for command in commands.values():
        run(command)
    results = {name: [] for name in commands}
    results["also"] = []
    order = random.Random(shuffle_seed)
    for _ in range(count):
        names = list(commands)
        if shuffle_seed is not None:
            order.shuffle(names)
        for name in names:
            results[name].append(run(commands[name]))
        if also:
            results["also"].append(also())
    return results


def reported_ms(stderr, label):
    match = re.search(re.escape(label) + r"=(\d+)ms", stderr)
    if not match:
        sys.exit(f"no '{label}=' line in:\n{stderr}")
    return int(match.group(1))


def median_ratio(numerators, denominators):
    return statistics.median(a / b for a, b in zip(numerators, denominators))


def column(samples, field):
    return [sample[field] for sample in samples]


WALL, CPU, PEAK, ERR = range(4)


def show(label, value, target, detail):
    verdict = "" if target is None else ("  (target <= %.2f)" % target)
    print(f"{label:<34} {value:7.3f}{verdict}   {detail}")


def openssl_speed_ms(size):
    """Milliseconds that openssl's SHA-256 takes over `size` bytes in memory, by
    the wall clock like the reported hash time."""
    command = ["openssl", "speed", "-elapsed", "-seconds", "1", "-bytes", "16384", "-evp", "sha256"]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    thousands_per_s = float(out.strip().splitlines()[-1].split()[-1].rstrip("k"))
    return 1e3 * size / (thousands_per_s * 1e3)


def derive(tessaret, image, *extra):
    return [tessaret, "-pin", PIN, *extra, image]


@contextlib.contextmanager
def busy_core():
    """Another process keeping one core busy while the block runs."""
    spinner = subprocess.Popen([sys.executable, "-c", "while True: pass"])
    try:
        yield
    finally:
        spinner.kill()
        spinner.wait()


def image_ratios(args, title, targets):
    """Key derivation against decoding alone, for each kind of image."""
    r = rounds({
        "jpeg": derive(args.tessaret, args.jpeg),
        "djpeg": ["djpeg", "-outfile", os.devnull, args.jpeg],
        "progressive": derive(args.tessaret, args.progressive),
        "djpeg-progressive": ["djpeg", "-outfile", os.devnull, args.progressive],
        "png": derive(args.tessaret, args.png),
        "spng": [args.png_yardstick, "decode", args.png],
    }, args.runs)
    print(title)
    for name, yardstick, label in (("jpeg", "djpeg", "baseline 4:2:0 JPEG / djpeg"),
                                   ("progressive", "djpeg-progressive",
                                    "progressive 4:4:4 JPEG / djpeg"),
                                   ("png", "spng", "PNG / plain libspng decode")):
        ours, theirs = r[name], r[yardstick]
        show("  " + label, median_ratio(column(ours, WALL), column(theirs, WALL)),
             targets.get(name), "medians %.0f ms / %.0f ms; cpu ratio %.3f" % (
                 1e3 * statistics.median(column(ours, WALL)),
                 1e3 * statistics.median(column(theirs, WALL)),
                 median_ratio(column(ours, CPU), column(theirs, CPU))))
    return r


def spawn_wall(command):
    """Wall seconds from spawning `command` to its exit, without the set-up
    that subprocess adds."""
    with open(os.devnull, "wb") as null:
        start = time.monotonic()
        pid = os.posix_spawn(command[0], command, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                                           (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, status = os.waitpid(pid, 0)
        wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return wall


def start_up(args):
    """A -key run reads no image: its time is the program's start-up."""
    key_run = [args.tessaret, "-k", KEY, "-pin", PIN, args.jpeg]
    floor = ["/bin/true"]
    samples = {"key": [], "true": []}
    for _ in range(5):
        spawn_wall(key_run)
    for _ in range(10 * args.runs):
        samples["key"].append(spawn_wall(key_run))
        samples["true"].append(spawn_wall(floor))
    show("start-up of a -key run (ms)", 1e3 * statistics.median(samples["key"]), 3.0,
         "median wall, spawn to exit; /bin/true takes %.2f ms" %
         (1e3 * statistics.median(samples["true"])))


def surveys(args):
    """The two surveys against the build named by --before."""
    commands = {
        "pin": derive(args.tessaret, args.jpeg)[:2] + ["*", args.jpeg],
        "mode": derive(args.tessaret, args.jpeg, "-mode", "*"),
    }
    if args.before:
        commands["pin-before"] = [args.before] + commands["pin"][1:]
        commands["mode-before"] = [args.before] + commands["mode"][1:]
    r = rounds(commands, args.runs)
    for name, label, target in (("pin", "PIN survey (100 walks)", 0.7),
                                ("mode", "mode survey", 1.0)):
        ours = column(r[name], WALL)
        if not args.before:
            print(f"{label:<34} {1e3 * statistics.median(ours):7.0f} ms (no --before build)")
            continue
        before = column(r[name + "-before"], WALL)
        show(label + " / before", median_ratio(ours, before), target,
             "medians %.0f ms / %.0f ms; cpu ratio %.3f" % (
                 1e3 * statistics.median(ours), 1e3 * statistics.median(before),
                 median_ratio(column(r[name], CPU), column(r[name + "-before"], CPU))))


def derivation(args):
    r = image_ratios(args, "key derivation, each against decoding alone (wall):",
                     {"jpeg": 1.2, "progressive": 1.1, "png": 0.8})
    peak = statistics.median(column(r["jpeg"], PEAK))
    show("derivation peak RSS / decoded", peak / args.decoded_bytes, 1.15,
         "%.1f MB / %.1f MB (baseline JPEG)" % (peak / 1e6, args.decoded_bytes / 1e6))
    derive_samples = r["jpeg"]
    print("  decode %d ms, harvest %d us (reported, medians, baseline JPEG)" % (
        statistics.median(reported_ms(s[ERR], "Image decode time") for s in derive_samples),
        statistics.median(int(re.search(r"Key harvest time=(\d+)mus", s[ERR]).group(1))
                          for s in derive_samples)))
    with busy_core():
        image_ratios(args, "the same with another process keeping one core busy:", {})
    start_up(args)
    surveys(args)
    hashing(args)


def hashing(args):
    r = rounds({
        "derive": derive(args.tessaret, args.jpeg),
        "dgst": ["openssl", "dgst", "-sha256", args.hash_input],
        "dgst0": ["openssl", "dgst", "-sha256", args.empty],
    }, args.runs, also=lambda: openssl_speed_ms(args.decoded_bytes))
    hash_ms = [reported_ms(s[ERR], "Image hash time") for s in r["derive"]]
    # openssl's own start-up (the run over an empty file) is not hashing.
    openssl_ms = [1e3 * (a[WALL] - b[WALL]) for a, b in zip(r["dgst"], r["dgst0"])]
    show("image hash / openssl dgst", median_ratio(hash_ms, openssl_ms), 1.2,
         "reported %d ms / %.1f ms over %d bytes (openssl start-up taken off)" % (
             statistics.median(hash_ms), statistics.median(openssl_ms), args.decoded_bytes))
    speed_ms = r["also"]
    show("image hash / openssl speed", median_ratio(hash_ms, speed_ms), None,
         "%.1f ms at openssl's in-memory speed (no file reading)" % statistics.median(speed_ms))


def encryption(args):
    out = os.path.join(args.dir, "out.bin")
    r = rounds({
        "aes": [args.tessaret, "-k", KEY, "-e", "-ff", "-t", args.plain, "-u", out],
        "xchacha": [args.tessaret, "-k", KEY, "-e", "-c", "x", "-ff", "-t", args.plain, "-u", out],
        "ctr": ["openssl", "enc", "-aes-256-ctr", "-K", KEY, "-iv", IV, "-in", args.plain,
                "-out", out],
    }, args.runs)
    size = os.path.getsize(args.plain)
    ctr_ms = 1e3 * statistics.median(column(r["ctr"], WALL))
    for name, label, target in (("aes", "AES-GCM", 1.15), ("xchacha", "XChaCha20-Poly1305", 1.5)):
        samples = r[name]
        show(f"{label} encryption / openssl ctr", median_ratio(column(samples, WALL),
                                                              column(r["ctr"], WALL)), target,
             "medians %.0f ms / %.0f ms" % (1e3 * statistics.median(column(samples, WALL)), ctr_ms))
    for name, label in (("aes", "AES-GCM"), ("xchacha", "XChaCha20-Poly1305")):
        peak = statistics.median(column(r[name], PEAK))
        show(f"{label} peak RSS / file", peak / size, 2.1,
             "%.1f MB / %.1f MB" % (peak / 1e6, size / 1e6))


MIB = 1 << 20


def drained(words):
    """`words` run with standard output a pipe that cat drains."""
    return ["sh", "-c", " ".join(map(shlex.quote, words)) + " | cat >/dev/null"]


def against_age(args, plain):
    """Every crypto choice both ways on `plain` against age 1.1.1 with an X25519
    recipient (p-: decryption from the file into a pipe), and AES-GCM
    encryption against cp; peak RSS of each run."""
    d = args.dir
    key_file = os.path.join(d, "age-key.txt")
    if not os.path.exists(key_file):
        subprocess.run(["age-keygen", "-o", key_file], check=True, capture_output=True)
    recipient = re.search(r"age1\w+", open(key_file).read()).group(0)
    sealed = {c: os.path.join(d, f"sealed.{c}") for c in ("a", "x", "ax", "age")}
    out = os.path.join(d, "out.bin")
    tess = [args.tessaret, "-k", KEY]
    commands = {"cp": ["cp", plain, out],
                "age-e": ["age", "-r", recipient, "-o", sealed["age"], plain],
                "age-d": ["age", "-d", "-i", key_file, "-o", out, sealed["age"]]}
    # Decryption from a file into a pipe: verified, then shown.
    commands["age-p"] = drained(["age", "-d", "-i", key_file, sealed["age"]])
    for c in ("a", "x", "ax"):
        commands["e-" + c] = tess + ["-e", "-c", c, "-ff", "-t", plain, "-u", sealed[c]]
        commands["d-" + c] = tess + ["-d", "-c", c, "-ff", "-t", sealed[c], "-u", out]
        commands["p-" + c] = drained(tess + ["-d", "-t", sealed[c], "-u", "-"])
    r = rounds(commands, args.runs)
    size_mib = os.path.getsize(plain) / MIB
    for c in ("a", "x", "ax"):
        for way, age in (("e", "age-e"), ("d", "age-d"), ("p", "age-p")):
            samples = r[f"{way}-{c}"]
            target = 1.0 if way == "p" and c == "ax" else 0.8
            show(f"{size_mib:.0f} MiB {way}-{c} / age", median_ratio(column(samples, WALL),
                                                                  column(r[age], WALL)), target,
                 "medians %.0f ms / %.0f ms; cpu ratio %.3f; peak RSS %.1f MiB (< 32)" % (
                     1e3 * statistics.median(column(samples, WALL)),
                     1e3 * statistics.median(column(r[age], WALL)),
                     median_ratio(column(samples, CPU), column(r[age], CPU)),
                     max(column(samples, PEAK)) / MIB))
    show(f"{size_mib:.0f} MiB AES-GCM encryption / cp",
         median_ratio(column(r["e-a"], WALL), column(r["cp"], WALL)), 1.5,
         "medians %.0f ms / %.0f ms" % (1e3 * statistics.median(column(r["e-a"], WALL)),
                                        1e3 * statistics.median(column(r["cp"], WALL))))


def text_forms(args):
    """100 MB in base64 lines both ways against coreutils base64 over the
    same data: a file to lines on standard output (encryption) and lines to
    a file (encryption and decryption), each against base64 writing a file."""
    d = args.dir
    plain, lines, container = (os.path.join(d, n) for n in ("text.bin", "text.b64", "text.enc"))
    # Made by head, not here: a child's peak memory counts what this process
    # held when it forked.
    subprocess.run(["head", "-c", str(100 * 1000 * 1000), "/dev/urandom"],
                   stdout=open(plain, "wb"), check=True)
    subprocess.run(["base64", "-w0", plain], stdout=open(lines, "wb"), check=True)
    tess = [args.tessaret, "-k", KEY]
    subprocess.run(tess + ["-e", "-f1", "-t", plain], stdout=open(container, "wb"),
                   stderr=subprocess.DEVNULL, check=True)
    out = os.path.join(d, "text.out")
    r = rounds({
        "encode": (["base64", "-w0", plain], None, out),
        "decode": (["base64", "-d", lines], None, out),
        "file-to-lines": (tess + ["-e", "-f1", "-t", plain], None, out),
        "lines-to-file": (tess + ["-e", "-0f", "-u", out], lines, None),
        "lines-to-file-d": (tess + ["-d", "-0f", "-u", out], container, None),
        "lines-to-lines-d": (tess + ["-d", "-01"], container, out),
    }, args.runs)
    for name, base, target in (("file-to-lines", "encode", 1.5), ("lines-to-file", "decode", 1.5),
                               ("lines-to-file-d", "decode", 1.5),
                               ("lines-to-lines-d", "encode", None)):
        samples = r[name]
        show(f"text 100 MB {name} / base64", median_ratio(column(samples, WALL),
                                                          column(r[base], WALL)), target,
             "medians %.0f ms / %.0f ms; cpu ratio %.3f; peak RSS %.1f MiB" % (
                 1e3 * statistics.median(column(samples, WALL)),
                 1e3 * statistics.median(column(r[base], WALL)),
                 median_ratio(column(samples, CPU), column(r[base], CPU)),
                 max(column(samples, PEAK)) / MIB))
    for path in (plain, lines, container, out):
        os.remove(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("tessaret", "jpeg", "progressive", "png", "png-yardstick", "hash-input", "empty",
                 "plain", "dir"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--before", help="an earlier tessaret build to compare the surveys with")
    parser.add_argument("--decoded-bytes", type=int, required=True)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--skip-encryption", action="store_true")
    parser.add_argument("--plain-large", help="a second, larger plaintext for the age ratios")
    args = parser.parse_args()
    if args.runs < 5:
        sys.exit("at least 5 runs")
    print(f"{args.runs} rounds after one warm-up; load average {os.getloadavg()[0]:.2f} "
          f"on {os.cpu_count()} processors")
    derivation(args)
    if not args.skip_encryption:
        encryption(args)
        text_forms(args)
        for plain in filter(None, (args.plain, args.plain_large)):
            against_age(args, plain)
    print(f"load average at the end {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
