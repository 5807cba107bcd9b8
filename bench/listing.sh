#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds ferolan and the fake GitHub and Gitea in Release (the `bench` preset, build-bench/),
# then measures how long ferolan lists 10,000 repositories over a GitHub API that answers each
# request 100 ms late; see "GitHub listings" in bench/README.md. Options go to listing.py
# (--runs, --repositories, --latency-ms, --baseline), plus --no-build to use the binaries
# already in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
args=()
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    *) args+=("$arg") ;;
  esac
done

if [ "$build" -eq 1 ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j 4 --target ferolan fake-gitea fake-github >/dev/null
fi

exec python3 bench/listing.py "${args[@]}"
