#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up, builds ferolan with its tests and runs the whole suite.
# Usage: scripts/test.sh [BUILD_DIR] [extra cmake arguments...]
#
# BUILD_DIR (default build/) is configured as scripts/run.sh configures it, a Release build,
# with warnings as errors on top: so the suite tests the binary run.sh runs, and either
# script works after the other without reconfiguring the directory back and forth.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
shift || true

bash scripts/setup.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DFEROLAN_WERROR=ON "$@"
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --timeout 600
