#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up (see setup.sh), builds the tests and runs every one of them. Arguments go to setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh "$@"
cmake --build --preset default -j"$(nproc)"
ctest --preset default -j"$(nproc)"
