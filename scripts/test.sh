#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up, builds ferolan with its tests and runs the whole suite.
# Usage: scripts/test.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
shift || true

bash scripts/setup.sh
cmake -S . -B "$build_dir" -DFEROLAN_WERROR=ON "$@"
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --timeout 600
