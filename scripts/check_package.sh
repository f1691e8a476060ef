#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package from a build folder and checks what it holds: the
# program, its compressed manual page, completion, changelog and copyright,
# and the libraries it needs; then that lintian finds no error in it.
# Usage: bash scripts/check_package.sh [build folder]
set -euo pipefail
build=${1:-build}
(cd "$build" && cpack -G DEB > /dev/null)
package=$(ls "$build"/tessaret_*_amd64.deb)
contents=$(dpkg-deb -c "$package")
info=$(dpkg-deb -I "$package")
for path in ./usr/bin/tessaret ./usr/share/man/man1/tessaret.1.gz \
  ./usr/share/bash-completion/completions/tessaret ./usr/share/doc/tessaret/changelog.gz \
  ./usr/share/doc/tessaret/copyright; do
  grep -q " $path\$" <<<"$contents" || { echo "package: $path missing" >&2; exit 1; }
done
for field in 'Package: tessaret' 'Depends: .*libc6' 'Depends: .*libspng0'; do
  grep -Eq "^ $field" <<<"$info" || { echo "package: no '$field'" >&2; exit 1; }
done
lintian --fail-on error "$package" 2> >(grep -v 'running with root privileges' >&2) ||
  { echo "package: lintian found errors" >&2; exit 1; }
echo "package: $package holds the program, manual page and completion; lintian finds no error"
