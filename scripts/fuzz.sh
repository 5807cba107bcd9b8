#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets of tests/fuzz with clang in the `fuzz` preset's build of the
# whole project (so the program, too, is checked to build with clang without warnings), with
# the sanitizers and libFuzzer's coverage throughout, then runs each target for SECONDS
# (default 30) from the seed corpus in tests/fuzz/corpus. Fails when a target crashes, leaks,
# hits undefined behaviour or a time-out; the input that did it is kept under
# build-fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS]
#   FUZZ_BUILD_DIR=/elsewhere scripts/fuzz.sh 20
set -euo pipefail

seconds="${1:-30}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="$(nproc 2>/dev/null || echo 2)"

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mkdir -p "$build/artifacts"
status=0
for target in list_file_fuzzer reply_fuzzer github_page_fuzzer netrc_fuzzer forge_page_fuzzer; do
  seeds="$root/tests/fuzz/corpus/$target"
  # New inputs go to a scratch corpus in the build directory; the committed seeds stay as
  # they are.
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s" >&2
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" "$corpus" "$seeds"; then
    echo "fuzz: $target failed; reproduce with: $build/$target $build/artifacts/$target-*" >&2
    status=1
  fi
done
exit "$status"
