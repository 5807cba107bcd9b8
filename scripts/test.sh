#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up, builds ferolan with its tests and runs the whole suite.
# Usage: scripts/test.sh [BUILD_DIR] [extra cmake arguments...]
#
# BUILD_DIR (default build/) is configured by the `release` preset, as scripts/run.sh
# configures build/ (Release, warnings as errors): so the suite tests the binary run.sh runs,
# and either script works after the other without reconfiguring the directory back and forth.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
shift || true

bash scripts/setup.sh
cmake --preset release -B "$build_dir" "$@"
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --timeout 600
