#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package from a build folder and checks what it holds: the
# program and its age plugin name, its compressed manual page, bash, zsh and
# fish completion (each read by its shell), changelog and copyright; that it depends on the
# system's security libraries and C++ runtime and carries only the JPEG
# decoder inside; that the program is hardened (hardening-check); and that
# lintian finds neither error nor warning in it.
# Usage: bash scripts/check_package.sh [build folder]
set -euo pipefail
build=${1:-build}
fail() {
  echo "package: $*" >&2
  exit 1
}

# What an interactive zsh shows after `line` and a Tab, with the completion
# functions of `folder` loaded.
zsh_completes() {
  local folder=$1 line=$2
  timeout 30 zsh -f -c '
    zmodload zsh/zpty
    zpty shell zsh -f -i
    zpty -w shell "PS1=; fpath=($1 \$fpath); autoload -U compinit; compinit -u -D; print ready-\$((6*7))"
    zpty -r shell out "*ready-42*"
    zpty -n -w shell "$2"$'"'\t'"'
    sleep 1
    out=
    while zpty -r -t shell more; do out+=$more; done
    zpty -d shell
    print -r -- "$out"' zsh "$folder" "$line"
}

(cd "$build" && cpack -G DEB > /dev/null)
package=$(ls "$build"/tessaret_*_amd64.deb)
contents=$(dpkg-deb -c "$package")
info=$(dpkg-deb -I "$package")
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"

for path in ./usr/bin/tessaret ./usr/share/man/man1/tessaret.1.gz ./usr/bin/age-plugin-tessaret \
  ./usr/share/man/man1/age-plugin-tessaret.1.gz \
  ./usr/share/bash-completion/completions/tessaret ./usr/share/zsh/vendor-completions/_tessaret \
  ./usr/share/fish/vendor_completions.d/tessaret.fish ./usr/share/doc/tessaret/changelog.gz \
  ./usr/share/doc/tessaret/copyright ./usr/share/doc/tessaret/format.md.gz; do
  grep -q -e " $path\$" -e " $path -> " <<<"$contents" || fail "$path missing"
done

# age finds the plugin by its name on PATH: the program under a second name,
# with the program's manual page.
[ "$(readlink "$unpacked/usr/bin/age-plugin-tessaret")" = tessaret ] ||
  fail "age-plugin-tessaret is not a link to tessaret"
[ "$(readlink "$unpacked/usr/share/man/man1/age-plugin-tessaret.1.gz")" = tessaret.1.gz ] ||
  fail "the plugin's manual page is not a link to the program's"

# Security updates of these reach the program through the system's shared
# libraries; the JPEG decoder alone stays inside.
for dependency in libc6 libgcc-s1 'libstdc\+\+6' libssl3 libsodium23 'libcrypto\+\+8' libdeflate0 \
  libspng0; do
  grep -Eq "^ Depends: (.*[ ,])?$dependency( |,|\$)" <<<"$info" ||
    fail "no dependency on $dependency"
done
needed=$(readelf -d "$unpacked/usr/bin/tessaret" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in libcrypto.so.3 libsodium.so.23 libcrypto++.so.8 libdeflate.so.0 libstdc++.so.6 \
  libgcc_s.so.1; do
  grep -qxF "$library" <<<"$needed" || fail "the program does not load $library"
done
grep -q '^libjpeg' <<<"$needed" && fail "the program loads a shared libjpeg"

# Each completion file is read by its own shell; zsh and fish complete a mode.
bash -n "$unpacked/usr/share/bash-completion/completions/tessaret" || fail "bash cannot read its completion"
zsh -n "$unpacked/usr/share/zsh/vendor-completions/_tessaret" || fail "zsh cannot read its completion"
zsh_completes "$unpacked/usr/share/zsh/vendor-completions" 'tessaret -mode low' | grep -q lowxor ||
  fail "zsh does not complete -mode"
fish=$unpacked/usr/share/fish/vendor_completions.d/tessaret.fish
fish -n "$fish" || fail "fish cannot read its completion"
fish --no-config -c "source '$fish'; complete -C 'tessaret -mode low'" | grep -q '^lowxor' ||
  fail "fish does not complete -mode"

# Debian's static libjpeg.a carries no control-flow-protection marking, so
# the program cannot (README.Debian, in the package, says so).
hardening-check --quiet --nocfprotection "$unpacked/usr/bin/tessaret" ||
  fail "hardening-check finds a feature missing"

lintian --fail-on error,warning "$package" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian found errors or warnings"
echo "package: $package holds the program, manual page and completion for three shells, uses the" \
  "system's security libraries, is hardened; lintian finds no error or warning"
