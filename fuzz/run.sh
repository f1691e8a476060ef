#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs fuzz targets one after another, each for SECONDS, on its committed seeds
# (fuzz/corpus/<target>) plus what earlier runs found (BUILD/fuzz-corpus/<target>).
# Findings (crash-*, leak-*, timeout-*, oom-*) land in BUILD/fuzz-findings/.
#   fuzz/run.sh BUILD SECONDS [target...]      (default: every target)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$here"/*_fuzzer.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

# Seed folders besides fuzz/corpus/<target>: the test fixtures of the readers.
fixture_seeds() {
  local fixtures="$here/../tests/fixtures"
  case "$1" in
    ppm_reader_fuzzer) echo "$fixtures/harvest $fixtures/image" ;;
    png_reader_fuzzer | jpeg_reader_fuzzer) echo "$fixtures/image" ;;
  esac
}

# Largest input per target: images and containers need room, words do not.
max_len() {
  case "$1" in
    argument_walk_fuzzer) echo 4096 ;;
    encodings_fuzzer) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

mkdir -p "$build/fuzz-findings"
status=0
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  seeds=()
  for folder in "$here/corpus/$target" $(fixture_seeds "$target"); do
    [ -d "$folder" ] && seeds+=("$folder")
  done
  dict=()
  [ -f "$here/dict/$target.dict" ] && dict=(-dict="$here/dict/$target.dict")
  echo "== $target: ${seconds}s"
  log="$build/fuzz-findings/$target.log"
  started=$(date +%s)
  "$build/fuzz/$target" "$corpus" "${seeds[@]}" "${dict[@]}" \
    -max_total_time="$seconds" -max_len="$(max_len "$target")" -rss_limit_mb=4096 \
    -timeout=20 -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$target-" \
    >"$log" 2>&1 || { status=1; tail -n 40 "$log"; }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  # One line per run, so that the totals of a target can be added up later.
  echo "$target seconds=$(($(date +%s) - started)) executions=${runs:-?}" |
    tee -a "$build/fuzz-findings/totals.txt"
done
exit $status
