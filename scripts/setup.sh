#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what a fresh Debian 12 machine lacks (as root, without prompts),
# builds the program at build/tessaret (not the tests: scripts/test.sh builds
# those) and writes the sample photograph build/sample.jpg. A second run
# installs nothing and rebuilds only what changed.
# Usage: bash scripts/setup.sh [CMake settings such as -DTESSARET_WERROR=ON]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake make
  libcrypto++-dev libsodium-dev libssl-dev libspng-dev libdeflate-dev libjpeg62-turbo-dev zlib1g-dev libpcg-cpp-dev
  libgtest-dev libbenchmark-dev
  python3 libjpeg-turbo-progs openssl
  # dpkg-shlibdeps, which finds the Debian package's dependencies for cpack,
  # and file, with which cpack finds the programs to give to it; lintian and
  # hardening-check (devscripts) check the package, zsh and fish read its
  # completion files (scripts/check_package.sh); git dates a reproducible
  # package by its commit (scripts/check_reproducible.sh).
  dpkg-dev file lintian devscripts zsh fish git
  # Formats the sources as the committed .clang-format says (scripts/format.sh).
  clang-format-14
  # Independent AEAD code for the interoperability test, and the tool that the
  # ratio benchmark compares encryption against.
  python3-cryptography python3-nacl age
  # Shows the output tests that a result is synced before it is renamed.
  strace
)
[ "${TESSARET_FUZZ_TOOLS:-0}" = 1 ] && packages+=(clang libclang-rt-14-dev)
# node and npm install the age test vectors and typage below; a node that is
# already there (Debian's or another) is used as it is.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Waits for another install (unattended upgrades, a second set-up) rather than failing.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The age test vectors (cctv-age) and typage (age-encryption), at the versions
# tests/npm/package-lock.json pins, into tests/npm/node_modules (ignored by git).
npm_pinned() {
  node -e 'const dir = process.argv[1];
    for (const [name, version] of Object.entries(require(`${dir}/package.json`).dependencies))
      if (require(`${dir}/node_modules/${name}/package.json`).version !== version) process.exit(1);' \
    "$PWD/tests/npm" 2>/dev/null
}
npm_pinned || npm ci --prefix tests/npm --no-audit --no-fund --loglevel=error

# Arguments are CMake settings for build/ (CI: -DTESSARET_WERROR=ON); given
# any, build/ is configured again with them.
if [ $# -gt 0 ] || [ ! -f build/CMakeCache.txt ]; then cmake --preset default "$@"; fi
cmake --build --preset default -j"$(nproc)" --target tessaret make_sample_image
[ -f build/sample.jpg ] || build/make_sample_image build/sample.jpg
