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


def main():
    jpeg_seeds()
    ppm_seeds()
    encodings_seeds()
    container_seeds(sys.argv[1])


if __name__ == "__main__":
    main()
