#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Prints how a run with several photographs and the two surveys use the
# machine's cores, each a median of whole-process runs taken in turn:
#   three 14.7 MP images (baseline 4:2:0 JPEG, progressive 4:4:4 JPEG, 8-bit
#   PNG) in one run / the sum of the three single-image runs,
#   the PIN survey and the mode survey over those three images,
#   the three-image run's peak memory and each single-image run
#     / the build named by BEFORE (a tessaret binary),
# and checks that the keys and reports (timings aside) equal that build's.
# Builds the program (Release) in $TESSARET_BUILD (default build/) when needed.
#   BEFORE=/path/to/tessaret bench/cores_ratios.sh [runs]     (default 7)
# SHUFFLE=SEED draws each round's order of commands from SEED.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
build=${TESSARET_BUILD:-build}
width=4432 height=3324  # 14.7 MP

for tool in djpeg cjpeg python3 cmake; do
  command -v "$tool" >/dev/null || { echo "cores_ratios: $tool is missing" >&2; exit 1; }
done
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target tessaret make_sample_image png_yardstick >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaret-cores.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/make_sample_image" "$work/big.jpg" "$width" "$height"
djpeg -ppm "$work/big.jpg" >"$work/big.ppm"
cjpeg -quality 90 -sample 1x1 -progressive "$work/big.ppm" >"$work/progressive.jpg"
"$build/png_yardstick" encode "$work/big.ppm" "$work/big.png"
rm "$work/big.ppm"

extra=()
[ -n "${BEFORE:-}" ] && extra=(--before "$BEFORE")
[ -n "${SHUFFLE:-}" ] && extra+=(--shuffle "$SHUFFLE")
python3 bench/cores_ratios.py --runs "$runs" --tessaret "$build/tessaret" "${extra[@]}" \
  "$work/big.jpg" "$work/progressive.jpg" "$work/big.png"
