#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0

"""Builds the published test-vector kit under testkit/ from what the tests hold.

Key vectors come from tests/fixtures/harvest/golden_keys.txt and
golden_work_keys.txt, which are first checked against tests/key_reference.py,
the independent derivation (PyNaCl's Argon2id for the work levels, so run
this with Debian's /usr/bin/python3 and its python3-nacl); their statistics
rows are computed here from the pools. The age identities of their selected
keys, and of a few keys given directly, come from tests/age_reference.py
(Python's cryptography HKDF, PyNaCl's X25519). Containers come from
published vectors: the GCM paper's AES test cases, and for XChaCha20-Poly1305
a pure-Python implementation that must first reproduce the vector of
draft-irtf-cfrg-xchacha (appendix A.3.1). Nothing comes from the program.

    /usr/bin/python3 tools/make_testkit.py           # check the committed kit
    /usr/bin/python3 tools/make_testkit.py --write   # rewrite it
"""
import math
import os
import shutil
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.path.join(ROOT, "testkit")
sys.path.insert(0, os.path.join(ROOT, "tests"))
import age_reference  # noqa: E402
import key_reference  # noqa: E402

# Key indices the vectors ask for, in turn: the selected key is the index
# reduced modulo the pool.
INDICES = [0, 1, 2, 7, 1000]


def statistics(pool):
    """Count, Entropy, Heads, Mean, MonteCarloPi, Serial-Corr of the bytes."""
    counts = [0] * 256
    inside = tries = 0
    t1 = t2 = t3 = 0.0
    previous = u0 = 0.0
    for i, c in enumerate(pool):
        counts[c] += 1
        if i % 6 == 5:
            b = pool[i - 5:i + 1]
            x = (b[0] * 256.0 + b[1]) * 256.0 + b[2]
            y = (b[3] * 256.0 + b[4]) * 256.0 + b[5]
            tries += 1
            inside += x * x + y * y <= 281474943156225.0
        u = float(c)
        if i == 0:
            u0 = u
        else:
            t1 += previous * u
        t2 += u
        t3 += u * u
        previous = u
    total = float(len(pool))
    t1 += previous * u0
    t2 *= t2
    d = total * t3 - t2
    serial = -100000.0 if d == 0.0 else (total * t1 - t2) / d
    entropy = 0.0
    mean = 0.0
    for i in range(256):
        p = counts[i] / total if pool else float("nan")
        if p > 0:
            entropy += p * math.log2(1.0 / p)
        mean += i * float(counts[i])
    mean = mean / total if pool else float("nan")
    pi = 4.0 * inside / tries if tries else float("nan")
    heads = sum(bin(c).count("1") for c in pool)
    return [float(len(pool)), entropy, float(heads), mean, pi, serial]


def checked_golden(path, lines):
    with open(path) as f:
        golden = f.read()
    if golden != "".join(line + "\n" for line in lines):
        raise SystemExit("%s differs from the reference derivation" % os.path.basename(path))
    return golden.splitlines()


def key_vectors():
    golden = checked_golden(key_reference.GOLDEN, key_reference.golden_lines())
    # Lines at a work level start with the level and W.
    golden += checked_golden(key_reference.GOLDEN_WORK, key_reference.golden_work_lines())
    lines = []
    for n, line in enumerate(golden):
        fields = line.split()
        work = ["work=" + fields[0], "pin_work=" + fields[1]] if len(fields) == 12 else []
        pin, factor, session, mode, bits, pool, images, _, _, pool_hex = fields[-10:]
        size, keys = int(bits) // 4, int(pool)
        index = INDICES[n % len(INDICES)]
        listed = [pool_hex[i * size:(i + 1) * size] for i in range(keys)]
        stats = ",".join("%g" % v for v in statistics(bytes.fromhex(pool_hex)))
        lines.append(" ".join([
            "pin=" + pin, "factor=" + factor, "session=" + session, "mode=" + mode,
            "bits=" + bits, "pool=" + pool, "index=%d" % index, "images=" + images] + work + [
            "keys=" + ",".join(listed), "selected=" + listed[index % keys], "stats=" + stats]))
    return lines


# Keys given directly (-k) for the identity lines, one of each size an
# identity takes.
IDENTITY_KEYS = [
    "00112233445566778899aabbccddeeff",
    "8899aabbccddeeff0011223344556677deadbeefcafef00d",
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
]


def identity_fields(key_hex):
    identity, recipient = age_reference.identity(bytes.fromhex(key_hex))
    return ["key=" + key_hex, "identity=" + identity, "recipient=" + recipient]


def identity_vectors(vector_lines):
    """The identity of the selected key of every key vector of 128 bits or
    more (96-bit keys have none), then of the keys given directly."""
    age_reference.self_check()
    lines = []
    for line in vector_lines:
        fields = dict(field.split("=", 1) for field in line.split())
        if fields["bits"] == "96":
            continue
        kept = [f for f in line.split() if f.split("=")[0] not in ("pin_work", "keys", "selected", "stats")]
        lines.append(" ".join(kept + identity_fields(fields["selected"])))
    for key in IDENTITY_KEYS:
        lines.append(" ".join(["bits=%d" % (len(key) * 4)] + identity_fields(key)))
    return lines


# ---- XChaCha20-Poly1305, written out from RFC 8439 and the XChaCha draft ----

def rotl(v, c):
    return ((v << c) & 0xFFFFFFFF) | (v >> (32 - c))


def rounds(state):
    s = list(state)
    for _ in range(10):
        for a, b, c, d in ((0, 4, 8, 12), (1, 5, 9, 13), (2, 6, 10, 14), (3, 7, 11, 15),
                           (0, 5, 10, 15), (1, 6, 11, 12), (2, 7, 8, 13), (3, 4, 9, 14)):
            s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 16)
            s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 12)
            s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 8)
            s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 7)
    return s


def initial_state(key, tail16):
    return [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574] + list(struct.unpack("<8I", key)) + \
        list(struct.unpack("<4I", tail16))


def chacha_block(key, counter, nonce):
    state = initial_state(key, struct.pack("<I", counter) + nonce)
    return struct.pack("<16I", *[(a + b) & 0xFFFFFFFF for a, b in zip(rounds(state), state)])


def hchacha(key, nonce16):
    s = rounds(initial_state(key, nonce16))
    return struct.pack("<8I", *(s[0:4] + s[12:16]))


def poly1305(key, message):
    r = int.from_bytes(key[:16], "little") & 0x0FFFFFFC0FFFFFFC0FFFFFFC0FFFFFFF
    s = int.from_bytes(key[16:], "little")
    acc, p = 0, (1 << 130) - 5
    for i in range(0, len(message), 16):
        acc = (acc + int.from_bytes(message[i:i + 16] + b"\x01", "little")) * r % p
    return ((acc + s) & ((1 << 128) - 1)).to_bytes(16, "little")


def pad16(data):
    return b"\0" * (-len(data) % 16)


def xchacha_seal(key, nonce, plaintext, aad=b""):
    subkey, short_nonce = hchacha(key, nonce[:16]), b"\0" * 4 + nonce[16:]
    stream = b"".join(chacha_block(subkey, 1 + i, short_nonce) for i in range(len(plaintext) // 64 + 1))
    ciphertext = bytes(a ^ b for a, b in zip(plaintext, stream))
    mac = aad + pad16(aad) + ciphertext + pad16(ciphertext) + struct.pack("<QQ", len(aad), len(ciphertext))
    return ciphertext + poly1305(chacha_block(subkey, 0, short_nonce)[:32], mac)


X_KEY = bytes.fromhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f")
X_NONCE = bytes.fromhex("404142434445464748494a4b4c4d4e4f5051525354555657")
X_PLAINTEXT = (b"Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
               b"future, sunscreen would be it.")


def check_xchacha():
    """draft-irtf-cfrg-xchacha-03, appendix A.3.1 (with its additional data)."""
    sealed = xchacha_seal(X_KEY, X_NONCE, X_PLAINTEXT, bytes.fromhex("50515253c0c1c2c3c4c5c6c7"))
    expected = ("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
                "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
                "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
                "21f9664c97637da9768812f615c68b13b52ec0875924c1c7987947deafd8780acf49")
    if sealed.hex() != expected:
        raise SystemExit("the XChaCha20-Poly1305 implementation misses the draft's vector")


# The GCM paper (McGrew and Viega), test cases 3 (AES-128), 13 and 15
# (AES-256): 96-bit IV, no additional data.
GCM_P = ("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255")
GCM_CASES = [
    (128, "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", GCM_P,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985"
     "4d5c2af327cd64a62cf35abd2ba6fab4"),
    (256, "00" * 32, "00" * 12, "", "530f8afbc74536b9a963b4f1c4cb738b"),
    (256, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", GCM_P,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
     "b094dac5d93471bdec1a502270e3cc6c"),
]


def gcm_container(iv, sealed):
    # The IV field is 16 bytes; only the first 12 reach the cipher.
    return (iv + "00000000").encode() + bytes.fromhex(sealed)


def container_vectors():
    check_xchacha()
    lines = []
    for bits, key, iv, plaintext, sealed in GCM_CASES:
        lines.append((bits, "a", key, plaintext, gcm_container(iv, sealed)))
    for plaintext in (X_PLAINTEXT, b""):
        lines.append((256, "x", X_KEY.hex(), plaintext.hex(),
                      X_NONCE.hex().encode() + xchacha_seal(X_KEY, X_NONCE, plaintext)))
    # The cascade: a GCM container sealed again under XChaCha20-Poly1305; a
    # key given directly is the pool of one key, so both layers use it.
    bits, key, iv, plaintext, sealed = GCM_CASES[2]
    inner = gcm_container(iv, sealed)
    outer = X_NONCE.hex().encode() + xchacha_seal(bytes.fromhex(key), X_NONCE, inner)
    lines.append((bits, "ax", key, plaintext, outer))
    return ["crypto=%s bits=%d key=%s plaintext=%s container=%s" % (c, b, k, p or "-", box.hex())
            for b, c, k, p, box in lines]


def kit_files():
    vectors = key_vectors()
    return {
        "vectors.txt": "".join(line + "\n" for line in vectors),
        "identities.txt": "".join(line + "\n" for line in identity_vectors(vectors)),
        "containers.txt": "".join(line + "\n" for line in container_vectors()),
    }


def main():
    files = kit_files()
    images = sorted({n for line in files["vectors.txt"].splitlines()
                     for n in line.split(" images=")[1].split()[0].split(",")})
    if "--write" in sys.argv:
        for name, text in files.items():
            with open(os.path.join(KIT, name), "w") as f:
                f.write(text)
        for name in images:
            shutil.copyfile(os.path.join(key_reference.FIXTURES, name), os.path.join(KIT, "images", name))
        return 0
    stale = [n for n, t in files.items()
             if not os.path.exists(os.path.join(KIT, n)) or open(os.path.join(KIT, n)).read() != t]
    stale += [n for n in images if open(os.path.join(KIT, "images", n), "rb").read() !=
              open(os.path.join(key_reference.FIXTURES, n), "rb").read()]
    for name in stale:
        print("testkit/%s differs from what the golden vectors give" % name, file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
