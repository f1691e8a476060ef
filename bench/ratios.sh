#!/usr/bin/env bash
# Prints the performance ratios of tessaret on this machine, each a median of
# whole-process runs side by side with its yardstick:
#   default key derivation / djpeg on a 12 MP photograph,
#   reported image hash time / openssl dgst -sha256 over the same bytes,
#   file-form AES-GCM and XChaCha20-Poly1305 encryption of 256 MiB /
#   openssl enc -aes-256-ctr,
#   peak resident memory / decoded image size and / plaintext size,
#   100 MB in base64 lines both ways / coreutils base64,
#   every crypto choice both ways on 256 MiB (and 2 GiB with RATIOS_LARGE=1)
#   / age 1.1.1 with an X25519 recipient, AES-GCM / cp, peak memory of each.
# Builds the program (Release) in $TESSARET_BUILD (default build/) when needed.
#   bench/ratios.sh [runs]            (default 5; RATIOS_SKIP_CRYPT=1 skips encryption)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
build=${TESSARET_BUILD:-build}
width=4000 height=3000  # 12 MP
plain_bytes=$((256 * 1024 * 1024))

for tool in djpeg openssl python3 cmake age age-keygen base64; do
  command -v "$tool" >/dev/null || { echo "ratios: $tool is missing" >&2; exit 1; }
done

if [ -f "$build/CMakeCache.txt" ]; then
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
    { echo "ratios: $build is not a Release build; set TESSARET_BUILD" >&2; exit 1; }
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target tessaret make_sample_image >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaret-ratios.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/make_sample_image" "$work/photo.jpg" "$width" "$height"
decoded_bytes=$((width * height * 3))
# The decoded pixels themselves, as the program hashes them.
djpeg -ppm "$work/photo.jpg" | tail -c "$decoded_bytes" >"$work/pixels.bin"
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

python3 bench/ratios.py --runs "$runs" --tessaret "$build/tessaret" --jpeg "$work/photo.jpg" \
  --decoded-bytes "$decoded_bytes" --hash-input "$work/pixels.bin" --empty "$work/empty.bin" \
  --plain "$work/plain.bin" --dir "$work" "${skip[@]}"
