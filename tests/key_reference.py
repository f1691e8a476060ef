#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0

"""Independent reference of tessaret's key derivation, for the golden vectors.

It derives key pools from binary PPM images, a PIN, a factor text and an
optional session key, with nothing but the standard library, and writes or
checks tests/fixtures/harvest/golden_keys.txt. With a work level, W comes
from PyNaCl's Argon2id (Debian's python3-nacl, so /usr/bin/python3), itself
checked at level 1 against Argon2's reference library where it is
installed (libargon2), and those vectors go to golden_work_keys.txt:

    /usr/bin/python3 tests/key_reference.py           # check the committed files
    /usr/bin/python3 tests/key_reference.py --write   # rewrite them (keys must never change!)

Each line of golden_keys.txt: PIN (hex), factor (hex), session key (hex or
-), mode, key bits, pool size, images (primary first, comma-separated),
duplicate draws, distinct pixels drawn, and the whole key pool in hex. Each
line of golden_work_keys.txt: the work level and W (hex), then the same.
"""
import ctypes
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures", "harvest")
GOLDEN = os.path.join(FIXTURES, "golden_keys.txt")
GOLDEN_WORK = os.path.join(FIXTURES, "golden_work_keys.txt")
M64 = (1 << 64) - 1
M32 = (1 << 32) - 1
MULT = 6364136223846793005


class Pcg32:
    def __init__(self, seed, stream):
        self.inc = (stream << 1 | 1) & M64
        self.state = ((seed + self.inc) * MULT + self.inc) & M64

    def next(self):
        s = self.state
        self.state = (s * MULT + self.inc) & M64
        x = ((s >> 18 ^ s) >> 27) & M32
        r = s >> 59
        return (x >> r | x << (32 - r)) & M32


def seed_seq_generate(values, n=4):
    """The C++ standard's seed_seq::generate, written out from its definition."""
    out = [0x8B8B8B8B] * n
    s = len(values)
    t = 11 if n >= 623 else 7 if n >= 68 else 5 if n >= 39 else 3 if n >= 7 else (n - 1) // 2
    p = (n - t) // 2
    q = p + t
    m = max(s + 1, n)

    def T(a):
        return a ^ (a >> 27)

    for k in range(m):
        r1 = 1664525 * T(out[k % n] ^ out[(k + p) % n] ^ out[(k - 1) % n]) & M32
        if k == 0:
            r2 = r1 + s
        elif k <= s:
            r2 = r1 + k % n + values[k - 1]
        else:
            r2 = r1 + k % n
        r2 &= M32
        out[(k + p) % n] = (out[(k + p) % n] + r1) & M32
        out[(k + q) % n] = (out[(k + q) % n] + r2) & M32
        out[k % n] = r2
    for k in range(m, m + n):
        r3 = 1566083941 * T((out[k % n] + out[(k + p) % n] + out[(k - 1) % n]) & M32) & M32
        r4 = (r3 - k % n) & M32
        out[(k + p) % n] ^= r3
        out[(k + q) % n] ^= r4
        out[k % n] = r4
    return out


class Image:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        # Our generator's header: "P6\n<width> <height>\n255\n".
        magic, size, maxval, raster = data.split(b"\n", 3)
        assert magic == b"P6" and maxval == b"255"
        self.width, self.height = map(int, size.split())
        self.raster = raster[: self.width * self.height * 3]
        self.digest = hashlib.sha256(self.raster).digest()
        self.turn(0)

    def turn(self, rotation):
        self.rotation = rotation
        quarter = rotation in (1, 2, 5, 6)
        self.cols = self.height if quarter else self.width

    def stored(self, r, c):
        """Stored (row, column) shown at view position (r, c)."""
        w, h = self.width, self.height
        return {
            0: (r, c), 1: (h - 1 - c, r), 6: (h - 1 - c, r),
            2: (c, w - 1 - r), 5: (c, w - 1 - r),
            3: (h - 1 - r, w - 1 - c), 4: (h - 1 - r, w - 1 - c),
            7: (r, w - 1 - c), 8: (h - 1 - r, c),
        }[self.rotation]

    def rgb(self, index):
        y, x = self.stored(index // self.cols, index % self.cols)
        o = (y * self.width + x) * 3
        return tuple(self.raster[o:o + 3])


def signed_byte(b):
    return b - 256 if b >= 128 else b


class Walk:
    ORIENTATION = [0, 1, 2, 3, 4, 5, 6, 7, 8, 3]

    def __init__(self, pin, factor, session, images, work=b""):
        self.images = images
        digits = [min(c & 15, 9) for c in pin[-6:]]
        images[0].turn(self.ORIENTATION[digits[5]])
        material = digits + [signed_byte(c) for c in pin[:-6] + factor]
        for image in images:
            material += [signed_byte(b) for b in image.digest]
        material += [signed_byte(b) for b in work]
        w = seed_seq_generate([v & M32 for v in material])
        self.rng = Pcg32(w[2] | w[3] << 32, w[0] | w[1] << 32)
        if session is not None:
            self.rng.inc = (session << 1 | 1) & M64
        self.total = sum(i.width * i.height for i in images)
        self.seen = set()
        self.duplicates = 0

    def draw(self):
        span = self.total - 1
        if span == 0:
            return 0
        shift = 32 - span.bit_length()
        while True:
            u = self.rng.next() >> shift
            if u <= span:
                return u

    def pixel(self):
        i = self.draw()
        while i in self.seen:
            self.duplicates += 1
            i = self.draw()
        self.seen.add(i)
        for image in self.images:
            size = image.width * image.height
            if i < size:
                return image.rgb(i)
            i -= size
        raise AssertionError("index beyond the images")


def pixels_per_key(mode, bits):
    import struct
    f32 = lambda v: struct.unpack("f", struct.pack("f", v))[0]
    return {
        "lowxor": 3 * bits,
        "pixelxor": int(f32(f32(bits) / f32(2.6666667))),
        "lowmerge": -(-bits // 8), "product": -(-bits // 8), "simplepix": -(-bits // 8),
        "colorcode": -(-bits // 24),
    }[mode]


def harvest(walk, mode, bits, pool):
    steps = pixels_per_key(mode, bits) * pool
    out = bytearray()
    if mode == "lowxor":
        byte, nbits = 0, 0
        for _ in range(steps // 3):
            parity = 0
            for _ in range(3):
                r, g, b = walk.pixel()
                parity ^= (r ^ g ^ b) & 1
            byte, nbits = byte << 1 | parity, nbits + 1
            if nbits == 8:
                out.append(byte)
                byte, nbits = 0, 0
    elif mode == "pixelxor":
        acc = 0
        for i in range(1, steps + 1):
            r, g, b = walk.pixel()
            acc ^= r ^ g ^ b
            if i % 3 == 0:
                out.append(acc)
    elif mode == "lowmerge":
        for i in range(steps):
            r, g, b = walk.pixel()
            hi, mid, lo = [(b, g, r), (r, b, g), (g, r, b)][i % 3]
            out.append((hi & 3) << 6 | (mid & 7) << 3 | (lo & 7))
    elif mode == "product":
        for _ in range(steps):
            r, g, b = walk.pixel()
            out.append((r or 1) * (g or 1) * (b or 1) % 256)
    elif mode == "colorcode":
        q = steps % 3
        for _ in range(steps if q == 0 else steps - 1):
            out += bytes(walk.pixel())
        if q:
            out += bytes(walk.pixel()[:q])
            short = pool * bits // 8 - len(out)
            if short > 0:  # 96- and 192-bit keys: the next pixel completes the last key
                out += bytes(walk.pixel()[:short])
    elif mode == "simplepix":
        for i in range(steps):
            if i % 3 == 0:
                rgb = walk.pixel()
            out.append(rgb[i % 3])
    return bytes(out)


MODES = ["lowxor", "pixelxor", "lowmerge", "product", "colorcode", "simplepix"]
# (PIN, factor, session key, images, pool size): eight- and six-character PINs,
# non-digits, colons and bytes above 0x7F; one, two and three images.
COMBOS = [
    (b"314150", b"0", None, ["a.ppm"], 3),
    (b"\xe9xb:Q7z7", b"salt\xf1", 0x0123456789ABCDEF, ["a.ppm", "b.ppm"], 2),
    (b"\xc3\xa9ab1e", b"", 0, ["a.ppm", "b.ppm", "c.ppm"], 4),  # X files out of digest order
    (b"Zq-0:81", b"A long factor, with spaces", None, ["a.ppm"], 5),
]


# Argon2id passes and memory in bytes of each work level.
WORK_LEVELS = {1: (2, 64 << 20), 2: (3, 256 << 20), 3: (4, 1 << 30)}


def work_salt(images):
    return hashlib.sha256(b"tessaret-work" + b"".join(i.digest for i in images)).digest()[:16]


def pin_work(level, pin, images):
    """W: Argon2id over the PIN, salted by SHA-256 over a label and the digests."""
    try:
        from nacl.pwhash import argon2id
    except ImportError:
        sys.exit("the work vectors need PyNaCl: run with /usr/bin/python3 (python3-nacl)")
    passes, memory = WORK_LEVELS[level]
    return argon2id.kdf(32, pin, work_salt(images), opslimit=passes, memlimit=memory)


def argon2_reference_check():
    """PyNaCl's Argon2id is libsodium's, like the program's: at level 1 it must
    agree with Argon2's reference implementation (libargon2, where installed)
    given the same passes, memory in KiB, one lane and version 1.3."""
    try:
        lib = ctypes.CDLL("libargon2.so.1")
    except OSError:
        return
    images = load_images(["a.ppm"])
    passes, memory = WORK_LEVELS[1]
    out = ctypes.create_string_buffer(32)
    u32, size = ctypes.c_uint32, ctypes.c_size_t
    status = lib.argon2id_hash_raw(u32(passes), u32(memory // 1024), u32(1), b"314150", size(6),
                                   work_salt(images), size(16), out, size(32))
    assert status == 0 and out.raw == pin_work(1, b"314150", images)


def load_images(names):
    images = [Image(os.path.join(FIXTURES, n)) for n in names]
    # X files take their walk order from their digests, not from the command line.
    return images[:1] + sorted(images[1:], key=lambda i: i.digest)


def derive(pin, factor, session, names, mode, bits, pool, work=b""):
    walk = Walk(pin, factor, session, load_images(names), work)
    keys = harvest(walk, mode, bits, pool)
    return walk.duplicates, len(walk.seen), keys


def vector_fields(pin, factor, session, names, mode, bits, pool, work=b""):
    dups, seen, keys = derive(pin, factor, session, names, mode, bits, pool, work)
    assert len(keys) >= pool * bits // 8
    return [pin.hex(), factor.hex() or "-", "-" if session is None else "%x" % session,
            mode, str(bits), str(pool), ",".join(names), str(dups), str(seen), keys.hex()]


def golden_lines():
    for pin, factor, session, names, pool in COMBOS:
        for mode in MODES:
            for bits in (96, 128, 192, 256):
                yield " ".join(vector_fields(pin, factor, session, names, mode, bits, pool))


# (work level, PIN, factor, session key, images, mode, key bits, pool size):
# both levels with one, two and three images, the X files in both orders
# (the same keys), factors, session keys, 128- and 256-bit keys.
WORK_COMBOS = [
    (1, b"314150", b"0", None, ["a.ppm"], "lowxor", 256, 3),
    (1, b"\xe9xb:Q7z7", b"salt\xf1", 0x0123456789ABCDEF, ["a.ppm", "b.ppm"], "pixelxor", 128, 2),
    (1, b"\xc3\xa9ab1e", b"", 0, ["a.ppm", "b.ppm", "c.ppm"], "colorcode", 256, 4),
    (1, b"\xc3\xa9ab1e", b"", 0, ["a.ppm", "c.ppm", "b.ppm"], "colorcode", 256, 4),
    (2, b"Zq-0:81", b"A long factor, with spaces", None, ["a.ppm"], "lowmerge", 128, 5),
    (2, b"27182818", b"pepper", 0x5EED, ["b.ppm", "c.ppm", "a.ppm"], "simplepix", 256, 3),
    (2, b"27182818", b"pepper", 0x5EED, ["b.ppm", "a.ppm", "c.ppm"], "simplepix", 256, 3),
    (2, b"314150", b"0", None, ["c.ppm", "a.ppm"], "product", 128, 2),
]


def golden_work_lines():
    for level, pin, factor, session, names, mode, bits, pool in WORK_COMBOS:
        work = pin_work(level, pin, load_images(names))
        fields = vector_fields(pin, factor, session, names, mode, bits, pool, work)
        yield " ".join([str(level), work.hex()] + fields)


def self_check():
    rng = Pcg32(42, 54)
    assert [rng.next() for _ in range(3)] == [0xA15C02B7, 0x7B47F409, 0xBA1D3330]


def main():
    self_check()
    argon2_reference_check()
    files = {GOLDEN: golden_lines(), GOLDEN_WORK: golden_work_lines()}
    differ = False
    for path, lines in files.items():
        text = "".join(line + "\n" for line in lines)
        if "--write" in sys.argv:
            with open(path, "w") as f:
                f.write(text)
            continue
        with open(path) as f:
            if f.read() != text:
                print("%s differs from the reference derivation" % os.path.basename(path), file=sys.stderr)
                differ = True
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
