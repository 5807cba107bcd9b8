#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Peak resident memory of ferolan at 1,000, 5,000 and 10,000 URLs against the fake Gitea
# (plain HTTP, 10 in flight), from `/usr/bin/time -v` ("Maximum resident set size"). Prints a
# Markdown table; fails when the growth is not linear or 10,000 URLs need 256 MiB or more.
# See "Memory at scale" in bench/README.md.
#
#   bench/memory.sh [--no-build] [--runs R] [--sizes 1000,5000,10000]
#
# Builds Release binaries in build-memory/ (ferolan, fake-gitea) unless --no-build.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-memory
build=1
runs=3
sizes=1000,5000,10000
limit_mib=256
# How far the middle size may sit from the straight line through the outer two.
tolerance_percent=10

while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --runs) runs="$2"; shift ;;
    --sizes) sizes="$2"; shift ;;
    *) echo "usage: $0 [--no-build] [--runs R] [--sizes A,B,C]" >&2; exit 2 ;;
  esac
  shift
done
IFS=, read -r -a counts <<<"$sizes"

if [ "$build" -eq 1 ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j "$(nproc)" --target ferolan fake-gitea >/dev/null
fi
ferolan="$build_dir/ferolan"
fake_gitea="$build_dir/tests/support/fake-gitea"

work="$(mktemp -d "${TMPDIR:-/tmp}/ferolan-memory-XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# One server for every run; repository names differ per run, so nothing collides.
"$fake_gitea" --port-file "$work/port" --no-bodies --threads 64 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
if [ ! -s "$work/port" ]; then
  echo "memory: the fake server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
giturl="http://127.0.0.1:$(cat "$work/port")"

# Peak RSS in KiB of one run over `count` fresh URLs; checks that each was created.
measure() {
  local count="$1" run="$2" list="$work/list-$1-$2.txt"
  seq -f "https://github.com/memory/r$run-n$count-%.0f.git" 1 "$count" >"$list"
  /usr/bin/time -v "$ferolan" -t memory-token -l "$giturl" -f "$list" \
    >"$work/out.txt" 2>"$work/time.txt"
  local created
  created="$(grep -c ' has been created' "$work/out.txt" || true)"
  if [ "$created" -ne "$count" ]; then
    echo "memory: $created of $count repositories created" >&2
    exit 1
  fi
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

declare -A peak
for count in "${counts[@]}"; do
  samples=()
  for run in $(seq "$runs"); do
    samples+=("$(measure "$count" "$run")")
  done
  peak[$count]="$(printf '%s\n' "${samples[@]}" | median)"
  echo "memory: $count URLs: ${samples[*]} KiB" >&2
done

first="${counts[0]}"
last="${counts[${#counts[@]} - 1]}"
# KiB per URL along the line through the smallest and the largest size.
slope="$(awk -v a="${peak[$first]}" -v b="${peak[$last]}" -v n="$first" -v m="$last" \
  'BEGIN { printf "%.2f", (b - a) / (m - n) }')"

# What the run needs before its first URL: where that line meets zero URLs.
fixed="$(awk -v a="${peak[$first]}" -v s="$slope" -v n="$first" \
  'BEGIN { printf "%.1f", (a - s * n) / 1024 }')"

status=0
echo "| URLs | peak RSS MiB | on the straight line MiB | off the line |"
echo "|---|---|---|---|"
for count in "${counts[@]}"; do
  kib="${peak[$count]}"
  line="$(awk -v a="${peak[$first]}" -v s="$slope" -v n="$first" -v c="$count" \
    'BEGIN { printf "%.1f", (a + s * (c - n)) / 1024 }')"
  off="$(awk -v k="$kib" -v l="$line" 'BEGIN { printf "%+.1f", (k / 1024 - l) / l * 100 }')"
  printf '| %s | %.1f | %s | %s %% |\n' "$count" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
    "$line" "$off"
  if awk -v o="$off" -v t="$tolerance_percent" 'BEGIN { exit !(o > t || o < -t) }'; then
    echo "memory: $count URLs are ${off} % off the straight line" >&2
    status=1
  fi
done
echo
echo "Growth: $slope KiB per URL on top of $fixed MiB (medians of $runs runs)."
if [ "$((peak[$last] / 1024))" -ge "$limit_mib" ]; then
  echo "memory: $last URLs need $((peak[$last] / 1024)) MiB, the limit is $limit_mib MiB" >&2
  status=1
fi
exit "$status"
