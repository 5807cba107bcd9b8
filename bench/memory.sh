#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Peak resident memory and run time of ferolan at 1,000, 10,000 and 100,000 URLs against the
# fake Gitea (plain HTTP, instant replies, the default 10 jobs), from `/usr/bin/time -v`.
# Prints a Markdown table; fails when 10,000 URLs need 40 MiB or more, or 100,000 need 64 MiB
# or more: with a fixed set of workers, memory must not grow with threads.
# See "Memory at scale" in bench/README.md.
#
#   bench/memory.sh [--no-build] [--runs R] [--sizes 1000,10000,100000] [--ferolan PATH]
#
# Builds Release binaries in build-bench/ (the `bench` preset: ferolan, fake-gitea) unless
# --no-build; --ferolan measures another build of the program (an older one, say) against the
# same server.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-bench
build=1
runs=3
sizes=1000,10000,100000
ferolan=""

while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --runs) runs="$2"; shift ;;
    --sizes) sizes="$2"; shift ;;
    --ferolan) ferolan="$2"; shift ;;
    *) echo "usage: $0 [--no-build] [--runs R] [--sizes A,B,C] [--ferolan PATH]" >&2; exit 2 ;;
  esac
  shift
done
IFS=, read -r -a counts <<<"$sizes"

# The most a run of this many URLs may need, in MiB; sizes not listed have no limit.
limit_mib() {
  case "$1" in
    10000) echo 40 ;;
    100000) echo 64 ;;
    *) echo "" ;;
  esac
}

if [ "$build" -eq 1 ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j "$(nproc)" --target ferolan fake-gitea >/dev/null
fi
ferolan="${ferolan:-$build_dir/ferolan}"
fake_gitea="$build_dir/tests/support/fake-gitea"

work="$(mktemp -d "${TMPDIR:-/tmp}/ferolan-memory-XXXXXX")"
# shellcheck source=bench/fake_gitea.sh
source bench/fake_gitea.sh
start_fake_gitea memory "$fake_gitea" "$work"

# "peak-KiB wall-seconds cpu-seconds" of one run over `count` fresh URLs; checks that each
# was created.
measure() {
  local count="$1" run="$2" list="$work/list-$1-$2.txt"
  seq -f "https://github.com/memory/r$run-$$-n$count-%.0f.git" 1 "$count" >"$list"
  /usr/bin/time -f '%M %e %U %S' -o "$work/time.txt" "$ferolan" -t memory-token -l "$giturl" \
    -f "$list" >"$work/out.txt" 2>"$work/err.txt"
  local created
  created="$(grep -c ' has been created' "$work/out.txt" || true)"
  if [ "$created" -ne "$count" ]; then
    echo "memory: $created of $count repositories created" >&2
    exit 1
  fi
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time.txt"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

status=0
echo "| URLs | peak RSS MiB | limit MiB | wall s | CPU s |"
echo "|---|---|---|---|---|"
for count in "${counts[@]}"; do
  peaks=() walls=() cpus=()
  for run in $(seq "$runs"); do
    read -r kib wall cpu < <(measure "$count" "$run")
    peaks+=("$kib") walls+=("$wall") cpus+=("$cpu")
  done
  echo "memory: $count URLs: ${peaks[*]} KiB, ${walls[*]} s, ${cpus[*]} s CPU" >&2
  kib="$(printf '%s\n' "${peaks[@]}" | median)"
  mib="$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
  limit="$(limit_mib "$count")"
  printf '| %s | %s | %s | %s | %s |\n' "$count" "$mib" "${limit:-–}" \
    "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${cpus[@]}" | median)"
  if [ -n "$limit" ] && awk -v m="$mib" -v l="$limit" 'BEGIN { exit !(m >= l) }'; then
    echo "memory: $count URLs need $mib MiB, the limit is $limit MiB" >&2
    status=1
  fi
done
echo
echo "Medians of $runs runs; the wall time includes the progress monitor's 5 s rounds."
exit "$status"
