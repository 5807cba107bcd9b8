#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds ferolan, the fake Gitea and the floor client in Release (build-bench/), then compares
# ferolan with the floor (one verified handshake and one POST per connection, bench/tls_floor.cpp)
# and with `curl --parallel` on the same requests; see bench/README.md. Options go to compare.py
# (--quick, --runs, --sizes, --jobs, --schemes, --json, --baseline), plus:
#   --without-shared-trust-store   also measure a build in which every transfer loads the CA
#                                  bundle itself (the state before TrustStore), as "baseline"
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
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-bench -j "$(nproc)" --target ferolan fake-gitea >/dev/null
  g++ -std=c++20 -O2 -shared -fPIC -Wall -Wextra -Werror -o build-bench/listen-backlog-shim.so \
    bench/listen_backlog_shim.cpp -ldl
  g++ -std=c++20 -O2 -pthread -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor \
    -Wold-style-cast -Werror -o build-bench/tls-floor bench/tls_floor.cpp -lssl -lcrypto
fi

if [ "$baseline" -eq 1 ]; then
  # The same sources built with libcurl loading the CA bundle itself for every transfer.
  cmake -S . -B build-bench-baseline/build -DCMAKE_BUILD_TYPE=Release \
    -DFEROLAN_BUILD_TESTS=OFF -DFEROLAN_SHARED_TRUST_STORE=OFF >/dev/null
  cmake --build build-bench-baseline/build -j "$(nproc)" --target ferolan >/dev/null
  args+=(--baseline build-bench-baseline/build/ferolan)
fi

exec python3 bench/compare.py --server-preload build-bench/listen-backlog-shim.so "${args[@]}"
