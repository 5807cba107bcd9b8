#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up (scripts/setup.sh --for test: what building, running, testing and the
# analyses need), builds ferolan with its tests and runs the whole suite. The build's output
# goes to BUILD_DIR/test-build.log, shown in part when it fails.
# Usage: scripts/test.sh [BUILD_DIR] [extra cmake arguments...]
#
# BUILD_DIR (default build/) is configured by the `release` preset, as scripts/run.sh
# configures build/ (Release, warnings as errors): so the suite tests the binary run.sh runs,
# and either script works after the other without reconfiguring the directory back and forth.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
shift || true

bash scripts/setup.sh --for test
mkdir -p "$build_dir"
log=$build_dir/test-build.log
echo "test.sh: building $build_dir/ (its output goes to $log)" >&2
if ! {
  cmake --preset release -B "$build_dir" "$@" && cmake --build "$build_dir" -j "$(nproc)"
} >"$log" 2>&1; then
  grep -E -m 20 'error|Error|ERROR' "$log" >&2 || tail -n 20 "$log" >&2
  echo "test.sh: the build failed; its whole output is in $log" >&2
  exit 1
fi
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --timeout 600
