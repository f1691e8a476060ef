#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package of one commit twice, from two copies of its tree
# in folders of different names and depths, and checks that the two .deb
# files are the same bytes. The package is dated by the commit
# (SOURCE_DATE_EPOCH); the build keeps folder names out of the program
# (-ffile-prefix-map, cmake/hardening.cmake); cpack gives every file root's
# owner and the commit's time. Only the program is built (no tests).
# Usage: bash scripts/check_reproducible.sh [commit, default HEAD]
set -euo pipefail
cd "$(dirname "$0")/.."

commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
# A compiler cache could hand the second build the first one's objects.
export CCACHE_DISABLE=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Builds the package of `commit` in folder $1; prints the path of the .deb.
build_package() {
  local tree=$1
  mkdir -p "$tree"
  git archive "$commit" | tar -x -C "$tree"
  cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release -DTESSARET_TESTS=OFF > /dev/null
  cmake --build "$tree/build" -j"$(nproc)" > /dev/null
  (cd "$tree/build" && cpack -G DEB > /dev/null)
  ls "$tree"/build/tessaret_*_amd64.deb
}

first=$(build_package "$work/one")
second=$(build_package "$work/a-second/folder-deeper")
if ! cmp -s "$first" "$second"; then
  echo "reproducible: two builds of $commit differ:" >&2
  diff <(dpkg-deb -c "$first"; dpkg-deb -I "$first") <(dpkg-deb -c "$second"; dpkg-deb -I "$second") >&2 || true
  dpkg-deb --fsys-tarfile "$first" | tar -xO ./usr/bin/tessaret | cmp - <(dpkg-deb --fsys-tarfile "$second" | tar -xO ./usr/bin/tessaret) >&2 || true
  exit 1
fi
echo "reproducible: two builds of $commit in two folders give the same $(basename "$first")" \
  "($(sha256sum < "$first" | cut -c1-16)...)"
