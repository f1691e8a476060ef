#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up (see setup.sh), builds and runs every test. Arguments go to setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh "$@"
ctest --preset default -j"$(nproc)"
