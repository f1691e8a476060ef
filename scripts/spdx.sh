#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Puts the licence line "SPDX-License-Identifier: Apache-2.0" near the top of
# every source file of the repository (C++, CMake, shell, Python, completion,
# manual page) that lacks it: on line 1, or after a "#!" or "#compdef" line.
# Run it again whenever files are added; it changes only files without the line.
# With --check it changes nothing: it lists the files without it and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

tag='SPDX-License-Identifier: Apache-2.0'

# The comment leader of a file's language, or nothing for a file that is not source.
leader() {
  case $1 in
    *.cpp | *.h) echo '//' ;;
    *.1) echo '.\"' ;;
    *.py | *.sh | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.fish | completions/* | .ci/*) echo '#' ;;
    *) head -c 2 "$1" | grep -q '^#!' && echo '#' || true ;;
  esac
}

# Whether the licence line stands in the first three lines.
tagged() { head -n 3 "$1" | grep -qF "$tag"; }

# Inserts the line after a leading "#!" or "#compdef" line; a blank line
# follows it unless the file's own text goes on with a comment.
tag_file() {
  local file=$1 mark=$2
  MARK=$mark LINE="$mark $tag" awk '
    BEGIN { mark = ENVIRON["MARK"]; line = ENVIRON["LINE"] }
    function put(next_line) {
      print line
      # (never in a manual page, where a blank line shows)
      if (index(next_line, mark) != 1 && mark != ".\\\"") print ""
      done = 1
    }
    NR == 1 && /^(#!|#compdef)/ { print; next }
    !done { put($0) }
    { print }
    END { if (!done) print line }' "$file" > "$file.spdx"
  # A new file under the old name, so that a script running now (this one,
  # format.sh) reads on from the text it started with.
  chmod --reference="$file" "$file.spdx" && mv "$file.spdx" "$file"
}

missing=()
while IFS= read -r file; do
  [ -f "$file" ] || continue
  mark=$(leader "$file")
  [ -n "$mark" ] && ! tagged "$file" && missing+=("$file:$mark")
done < <(git ls-files --cached --others --exclude-standard | sort -u)

if [ "${1:-}" = --check ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    printf 'no licence line: %s\n' "${missing[@]%:*}" >&2
    echo "add it with: bash scripts/spdx.sh" >&2
    exit 1
  fi
else
  for entry in "${missing[@]}"; do tag_file "${entry%:*}" "${entry##*:}"; done
fi
