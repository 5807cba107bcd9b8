#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs clang-tidy (checks in .clang-tidy) over the program's sources; fails on any finding.
# Usage: scripts/tidy.sh [BUILD_DIR]    (default build-tidy; TIDY_JOBS sets the parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-tidy}
jobs=${TIDY_JOBS:-2}

# What is checked, as git pathspecs: the program and its tests. The fuzzers are left out: they
# are built only by clang in the `fuzz` preset's build (scripts/fuzz.sh), not in this database.
pathspecs=('src/*.cpp' 'tests/*.cpp' ':!tests/fuzz/*')

bash scripts/setup.sh

# Only the compile commands of the `tidy` preset are needed, not a build. Configuring again
# picks up sources added since.
cmake --preset tidy -B "$build_dir" >/dev/null
database="$build_dir/compile_commands.json"

mapfile -t files < <(git ls-files "${pathspecs[@]}")
# Without its compile command clang-tidy would guess the flags and report noise instead.
root=$(pwd -P)
for file in "${files[@]}"; do
  if ! grep -qF "\"file\": \"$root/$file\"" "$database"; then
    echo "tidy: $file is not in $database; is it built there?" >&2
    exit 1
  fi
done

# One file per run, its output printed in one piece so parallel runs do not interleave; the
# "N warnings generated" lines count third-party headers' suppressed warnings and only add noise.
tidy_one() {
  local output status=0
  output=$(clang-tidy -p "$TIDY_BUILD_DIR" --quiet "$1" 2>&1) || status=$?
  output=$(grep -Ev '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' <<<"$output" || true)
  if [ -n "$output" ]; then
    printf '%s\n' "$output"
  fi
  return "$status"
}
export -f tidy_one
export TIDY_BUILD_DIR=$build_dir

echo "tidy: checking ${#files[@]} files with $jobs jobs" >&2
# "$1" is for the inner shell to expand.
# shellcheck disable=SC2016
if ! printf '%s\0' "${files[@]}" | xargs -0 -r -n 1 -P "$jobs" bash -c 'tidy_one "$1"' _; then
  echo "tidy: clang-tidy reported findings (see above)" >&2
  exit 1
fi
echo "tidy: no findings" >&2
