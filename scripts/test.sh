#!/usr/bin/env bash
# Sets up (see setup.sh), builds and runs every test. Arguments go to setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh "$@"
ctest --preset default -j"$(nproc)"
