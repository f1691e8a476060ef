#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Formats every C++ file of the repository with the committed .clang-format,
# and puts the licence line in every source file that lacks it (scripts/spdx.sh).
# With --check it changes nothing: it lists the files that differ and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-14
command -v "$format" >/dev/null || format=clang-format
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')

if [ "${1:-}" = --check ]; then
  bash scripts/spdx.sh --check
  drift=()
  for file in "${files[@]}"; do
    "$format" --style=file "$file" | cmp -s - "$file" || drift+=("$file")
  done
  if [ ${#drift[@]} -gt 0 ]; then
    printf 'not formatted: %s\n' "${drift[@]}" >&2
    echo "format them with: bash scripts/format.sh" >&2
    exit 1
  fi
else
  bash scripts/spdx.sh
  "$format" --style=file -i "${files[@]}"
fi
