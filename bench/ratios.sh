#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Prints the performance ratios of tessaret on this machine, each a median of
# whole-process runs side by side with its yardstick:
#   default key derivation / djpeg on a 12 MP baseline 4:2:0 photograph and on
#   the same picture as a progressive 4:4:4 JPEG, / a plain libspng decode of
#   it as a PNG; the three again while another process keeps one core busy,
#   start-up of a -key run,
#   the PIN survey (100 walks) and the mode survey / the same with the build
#   named by RATIOS_BEFORE (a tessaret binary; skipped when unset),
#   reported image hash time / openssl dgst -sha256 over the same bytes,
#   file-form AES-GCM and XChaCha20-Poly1305 encryption of 256 MiB /
#   openssl enc -aes-256-ctr,
#   peak resident memory / decoded image size and / plaintext size,
#   100 MB in base64 lines both ways / coreutils base64,
#   every crypto choice both ways on 256 MiB (and 2 GiB with RATIOS_LARGE=1)
#   / age 1.1.1 with an X25519 recipient, AES-GCM / cp, peak memory of each.
# Builds the program (Release) in $TESSARET_BUILD (default build/) when needed.
#   bench/ratios.sh [runs]            (default 11; RATIOS_SKIP_CRYPT=1 skips encryption)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-11}
build=${TESSARET_BUILD:-build}
width=4000 height=3000  # 12 MP
plain_bytes=$((256 * 1024 * 1024))

for tool in djpeg cjpeg openssl python3 cmake age age-keygen base64; do
  command -v "$tool" >/dev/null || { echo "ratios: $tool is missing" >&2; exit 1; }
done

if [ -f "$build/CMakeCache.txt" ]; then
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
    { echo "ratios: $build is not a Release build; set TESSARET_BUILD" >&2; exit 1; }
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target tessaret make_sample_image png_yardstick >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaret-ratios.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/make_sample_image" "$work/photo.jpg" "$width" "$height"
decoded_bytes=$((width * height * 3))
# The decoded pixels themselves, as the program hashes them.
djpeg -ppm "$work/photo.jpg" >"$work/photo.ppm"
tail -c "$decoded_bytes" "$work/photo.ppm" >"$work/pixels.bin"
# The same picture as a progressive JPEG without chroma subsampling, and as a PNG.
cjpeg -quality 90 -sample 1x1 -progressive "$work/photo.ppm" >"$work/progressive.jpg"
"$build/png_yardstick" encode "$work/photo.ppm" "$work/photo.png"
rm "$work/photo.ppm"
: >"$work/empty.bin"
if [ "${RATIOS_SKIP_CRYPT:-0}" = 1 ]; then
  skip=(--skip-encryption)
else
  skip=()
  head -c "$plain_bytes" /dev/urandom >"$work/plain.bin"
  if [ "${RATIOS_LARGE:-0}" = 1 ]; then
    head -c $((2048 * 1024 * 1024)) /dev/urandom >"$work/large.bin"
    skip+=(--plain-large "$work/large.bin")
  fi
fi

before=()
[ -n "${RATIOS_BEFORE:-}" ] && before=(--before "$RATIOS_BEFORE")

python3 bench/ratios.py --runs "$runs" --tessaret "$build/tessaret" --jpeg "$work/photo.jpg" \
  --progressive "$work/progressive.jpg" --png "$work/photo.png" \
  --png-yardstick "$build/png_yardstick" "${before[@]}" \
  --decoded-bytes "$decoded_bytes" --hash-input "$work/pixels.bin" --empty "$work/empty.bin" \
  --plain "$work/plain.bin" --dir "$work" "${skip[@]}"
