#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds ferolan, the fake Gitea, the floor client and the preloaded shims in Release (the
# `bench` preset, build-bench/), then compares ferolan with the floor (one verified handshake
# and one POST per connection, bench/tls_floor.cpp) and with `curl --parallel` on the same
# requests; see bench/README.md. Options go to compare.py (--quick, --runs, --sizes, --jobs,
# --schemes, --json, --baseline), plus:
#   --without-shared-trust-store   also measure, as "baseline", ferolan with every transfer
#                                  loading the CA bundle itself (the state before TrustStore),
#                                  through bench/unshared_trust_store_shim.cpp
#   --no-build                     use the binaries already in build-bench/
# HTTPS needs root: the benchmark's CA is put into the system store for the run only.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
baseline=0
args=()
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --without-shared-trust-store) baseline=1 ;;
    *) args+=("$arg") ;;
  esac
done

if [ "$build" -eq 1 ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j "$(nproc)" --target ferolan fake-gitea tls-floor \
    listen-backlog-shim unshared-trust-store-shim >/dev/null
fi

if [ "$baseline" -eq 1 ]; then
  args+=(--baseline-preload build-bench/unshared-trust-store-shim.so)
fi

exec python3 bench/compare.py --server-preload build-bench/listen-backlog-shim.so "${args[@]}"
