#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages ferolan needs, by what they are needed for:
#
#   scripts/setup.sh --for run    building ferolan and running it, its demo and its package
#                                 (scripts/run.sh)
#   scripts/setup.sh --for test   that, and what the test suite and the analyses use: clang,
#                                 clang-tidy, valgrind, strace, hyperfine, … (scripts/test.sh)
#   scripts/setup.sh              the same as --for test: everything (.ci/run)
#
# Idempotent and non-interactive; works as root or through sudo. Says only what it installs;
# apt's own output goes to a log file, whose path it says when apt fails.
set -euo pipefail

usage() {
  echo "usage: scripts/setup.sh [--for run|test]" >&2
  exit 2
}

need="test"
case $# in
  0) ;;
  2) [ "$1" = --for ] || usage; need=$2 ;;
  1) case $1 in --for=*) need=${1#--for=} ;; *) usage ;; esac ;;
  *) usage ;;
esac

# The release build configures the tests too (GoogleTest, cpp-httplib), and the demo runs the
# fake Gitea of tests/support, so building and running need them as well.
RUN_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  man-db dpkg-dev file util-linux
)
TEST_PACKAGES=(
  clang clang-format clang-tidy libclang-rt-14-dev
  curl openssl groff-base mandoc bash-completion time hyperfine
  python3 strace valgrind locales
)

case $need in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) usage ;;
esac

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi

log=$(mktemp --suffix=.log "${TMPDIR:-/tmp}/ferolan-setup.XXXXXX")
echo "setup: installing ${missing[*]}" >&2
if ! {
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
} >"$log" 2>&1; then
  echo "setup: apt-get failed; its output is in $log" >&2
  tail -n 5 "$log" >&2
  exit 1
fi
rm -f "$log"
