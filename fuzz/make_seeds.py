#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0

"""Writes the committed seed inputs of the fuzz targets into fuzz/corpus/.

    fuzz/make_seeds.py BUILD/tessaret

Small JPEG files come from cjpeg over a generated picture, with EXIF segments
added by hand; containers come from the program itself under the fixed key of
container_fuzzer.cpp. The test fixtures (tests/fixtures/) are seeds as well:
fuzz/run.sh hands them to the image targets directly.
"""
import base64
import pathlib
import struct
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"
FIXED_KEY = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def picture(width, height):
    rgb = bytes((x * 37 + y * 11) % 256 if c == 0 else (x * y + c * 50) % 256
                for y in range(height) for x in range(width) for c in range(3))
    return b"P6\n%d %d\n255\n" % (width, height) + rgb


def cjpeg(ppm, *options):
    with tempfile.NamedTemporaryFile(suffix=".ppm") as source:
        source.write(ppm)
        source.flush()
        return subprocess.run(["cjpeg", *options, source.name], check=True,
                              capture_output=True).stdout


def exif(orientation, big_endian=True, first_ifd=8, magic=42):
    e = ">" if big_endian else "<"
    tiff = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", magic, first_ifd)
    tiff += b"\0" * (first_ifd - 8)
    tiff += struct.pack(e + "HHHI", 1, 0x0112, 3, 1) + struct.pack(e + "HH", orientation, 0)
    return app1(b"Exif\0\0" + tiff)


def app1(body):
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def with_segments(jpeg, *segments):
    """Puts segments right after the start-of-image marker."""
    return jpeg[:2] + b"".join(segments) + jpeg[2:]


def jpeg_seeds():
    small = picture(16, 16)
    base = cjpeg(small, "-quality", "75", "-sample", "2x2")
    write("jpeg_reader_fuzzer", "baseline_420.jpg", base)
    write("jpeg_reader_fuzzer", "progressive.jpg", cjpeg(small, "-progressive"))
    write("jpeg_reader_fuzzer", "grey_restart.jpg", cjpeg(small, "-grayscale", "-restart", "1B"))
    write("jpeg_reader_fuzzer", "exif_be_6.jpg", with_segments(base, exif(6)))
    write("jpeg_reader_fuzzer", "exif_le_3.jpg", with_segments(base, exif(3, big_endian=False)))
    write("jpeg_reader_fuzzer", "exif_two_segments_8.jpg",
          with_segments(base, exif(6), app1(b"http://ns.adobe.com/xap/1.0/\0<x/>"),
                        exif(8, first_ifd=20)))
    write("jpeg_reader_fuzzer", "exif_bad_magic.jpg", with_segments(base, exif(6, magic=43)))


def ppm_seeds():
    write("ppm_reader_fuzzer", "plain.ppm", picture(3, 2))
    write("ppm_reader_fuzzer", "comments.ppm",
          b"P6 # magic\n2 # width\n1\n# max\n255\r\n" + bytes([255, 0, 0, 0, 0, 255]))
    write("ppm_reader_fuzzer", "empty_width.ppm", b"P6\n0 7\n255\n")


def encodings_seeds():
    for text in [b"", b"Zg==", b"Zm8=", b"Zm9v", b"Zm9vYg==", b"Zm9vYmE=", b"Zm9vYmFy",
                 b"Zm9!", b"Zg==Zg==", b"00ff0a", b"zz0a1", b"-1-f0x", b"0A0a"]:
        write("encodings_fuzzer", "text_" + (base64.b16encode(text).decode() or "empty"), text)


def container_seeds(tessaret):
    choices = ["a", "x", "ax"]
    plain = b"The quick brown fox jumps over the lazy dog.\n"
    with tempfile.TemporaryDirectory() as folder:
        source = pathlib.Path(folder) / "plain"
        sealed = pathlib.Path(folder) / "sealed"
        source.write_bytes(plain)
        for index, choice in enumerate(choices):
            common = [tessaret, "-k", FIXED_KEY, "-e", "-c", choice, "-t", str(source)]
            subprocess.run(common + ["-ff", "-u", str(sealed)], check=True, capture_output=True)
            write("container_fuzzer", f"file_{choice}", bytes([index]) + sealed.read_bytes())
            # Opened directly, 7 bytes at a time.
            write("container_fuzzer", f"pieces_{choice}",
                  bytes([9 + index, 6]) + sealed.read_bytes())
            stream = subprocess.run(common + ["-f1"], check=True, capture_output=True).stdout
            write("container_fuzzer", f"stream_{choice}", bytes([3 + index]) + stream)
            write("container_fuzzer", f"plain_{choice}",
                  bytes([6 + index]) + base64.b64encode(plain) + b"\n*** JoRV-EOD ***\n")


BECH32 = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def bech32(hrp, data):
    """BIP 173 text of `data` (bytes), without its length limit, as age writes it."""
    values, acc, bits = [], 0, 0
    for byte in data:
        acc, bits = (acc << 8 | byte) & 0xfff, bits + 8
        while bits >= 5:
            bits -= 5
            values.append(acc >> bits & 31)
    if bits:
        values.append(acc << (5 - bits) & 31)
    check = 1
    for value in [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp] + values + [0] * 6:
        top, check = check >> 25, (check & 0x1ffffff) << 5 ^ value
        for i, g in enumerate([0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3]):
            check ^= g if top >> i & 1 else 0
    check ^= 1
    return hrp + "1" + "".join(BECH32[v] for v in values + [check >> 5 * (5 - i) & 31
                                                            for i in range(6)])


def stanza(*args, body=b""):
    text = base64.b64encode(body).rstrip(b"=")
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    if not lines or len(lines[-1]) == 64:
        lines.append(b"")
    return b"-> " + b" ".join(args) + b"\n" + b"".join(line + b"\n" for line in lines)


def plugin_seeds():
    """Identity payloads, and conversations with the plugin of age_plugin_fuzzer.cpp, whose
    keys are SHA-256 of the PIN: the PIN 123456 opens the file key wrapped here."""
    import hashlib
    import hmac
    from nacl import bindings
    secret = hashlib.sha256(b"123456").digest()
    recipient = bindings.crypto_scalarmult_base(secret)
    path = b"/photos/a.jpg"
    payload = (bytes([1]) + struct.pack(">HH", 1, len(path)) + path + bytes([1]) +
               struct.pack(">HHQ", 256, 256, 1024) + bytes([0]) + struct.pack(">H", 1) + b"0" +
               bytes([1]) + struct.pack(">Q", 7) + bytes([1]) + recipient)
    write("age_plugin_fuzzer", "payload", bytes([0]) + payload)
    identity = bech32("age-plugin-tessaret-", payload).upper().encode()
    ephemeral = hashlib.sha256(b"ephemeral").digest()
    share = bindings.crypto_scalarmult_base(ephemeral)
    shared = bindings.crypto_scalarmult(ephemeral, recipient)
    prk = hmac.new(share + recipient, shared, hashlib.sha256).digest()
    wrap = hmac.new(prk, b"age-encryption.org/v1/X25519\x01", hashlib.sha256).digest()
    body = bindings.crypto_aead_chacha20poly1305_ietf_encrypt(b"sixteen byte key", None,
                                                             bytes(12), wrap)
    share_text = base64.b64encode(share).rstrip(b"=")
    first = (stanza(b"grease-x", b"y", body=b"grease") + stanza(b"add-identity", identity) +
             stanza(b"recipient-stanza", b"0", b"X25519", share_text, body=body) +
             stanza(b"recipient-stanza", b"1", b"X25519", share_text[:-1], body=body) +
             stanza(b"done"))
    # Answers to: the error of file 1's stanza, the PIN, the session key, the file key.
    answers = (stanza(b"ok") + stanza(b"ok", body=b"123456") + stanza(b"ok", body=b"5eed") +
               stanza(b"ok") * 2)
    write("age_plugin_fuzzer", "conversation", bytes([1]) + first + answers)
    write("age_plugin_fuzzer", "pin_file", bytes([3]) + first + stanza(b"ok") +
          stanza(b"ok", body=b"5eed") + stanza(b"ok") * 2)


def main():
    plugin_seeds()
    jpeg_seeds()
    ppm_seeds()
    encodings_seeds()
    container_seeds(sys.argv[1])


if __name__ == "__main__":
    main()
