#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Peak resident memory and run time of ferolan at 1,000 to 1,000,000 URLs, each run against a
# fresh fake Gitea (plain HTTP, instant replies, the default 10 jobs), from `/usr/bin/time`, for a
# plain run and a dry run (--dry-run: every name looked up, the plan written), and the bytes each
# URL adds between two sizes. Prints a Markdown table per mode; fails when a plain run of 10,000
# URLs needs 40 MiB or more, of 100,000 64 MiB or more, of 1,000,000 170 MiB or more, or when
# from 100,000 to 1,000,000 URLs a plain run adds more than 160 bytes per URL or a dry run more
# than 320. See "Memory at scale" in bench/README.md.
#
#   bench/memory.sh [--no-build] [--runs R] [--sizes 1000,10000,100000,1000000]
#                   [--modes plain,dry] [--ferolan PATH]
#
# Builds Release binaries in build-bench/ (the `bench` preset: ferolan, fake-gitea) unless
# --no-build; --ferolan measures another build of the program (an older one, say) against the
# same server.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-bench
build=1
runs=3
sizes=1000,10000,100000,1000000
modes=plain,dry
ferolan=""

while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --runs) runs="$2"; shift ;;
    --sizes) sizes="$2"; shift ;;
    --modes) modes="$2"; shift ;;
    --ferolan) ferolan="$2"; shift ;;
    *)
      echo "usage: $0 [--no-build] [--runs R] [--sizes A,B,C] [--modes plain,dry] [--ferolan PATH]" >&2
      exit 2
      ;;
  esac
  shift
done
IFS=, read -r -a counts <<<"$sizes"
IFS=, read -r -a mode_list <<<"$modes"

# The most a run of this mode and this many URLs may need, in MiB; others have no limit.
limit_mib() {
  case "$1:$2" in
    plain:10000) echo 40 ;;
    plain:100000) echo 64 ;;
    plain:1000000) echo 170 ;;
    *) echo "" ;;
  esac
}

# The most bytes a URL may add from 100,000 to 1,000,000 URLs in this mode.
limit_bytes_per_url() {
  case "$1" in
    plain) echo 160 ;;
    dry) echo 320 ;;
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

# "peak-KiB wall-seconds cpu-seconds" of one run of `mode` over `count` fresh URLs; checks that
# each was created (plain) or would be (dry).
measure() {
  local mode="$1" count="$2" run="$3" list="$work/list-$1-$2-$3.txt"
  # One letter per mode, so both modes measure addresses of the same length.
  seq -f "https://github.com/memory/${mode:0:1}$run-$$-n$count-%.0f.git" 1 "$count" >"$list"
  local extra=() expected=' has been created'
  if [ "$mode" = dry ]; then
    extra=(--dry-run)
    expected=': would be created$'
  fi
  /usr/bin/time -f '%M %e %U %S' -o "$work/time.txt" "$ferolan" -t memory-token -l "$giturl" \
    -f "$list" "${extra[@]}" >"$work/out.txt" 2>"$work/err.txt"
  rm -f "$list"
  local done_count
  done_count="$(grep -c -- "$expected" "$work/out.txt" || true)"
  if [ "$done_count" -ne "$count" ]; then
    echo "memory: $mode: $done_count of $count repositories created" >&2
    exit 1
  fi
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time.txt"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

status=0
for mode in "${mode_list[@]}"; do
  echo "$mode run:"
  echo
  echo "| URLs | peak RSS MiB | limit MiB | bytes per URL since the size before | wall s | CPU s |"
  echo "|---|---|---|---|---|---|"
  declare -A peak_of=()
  previous=""
  for count in "${counts[@]}"; do
    peaks=() walls=() cpus=()
    for run in $(seq "$runs"); do
      # A server of its own, here and not in the subshell: one that still held the
      # repositories of the runs before would have a dry run read them all in its listing.
      restart_fake_gitea
      read -r kib wall cpu < <(measure "$mode" "$count" "$run")
      peaks+=("$kib") walls+=("$wall") cpus+=("$cpu")
    done
    echo "memory: $mode, $count URLs: ${peaks[*]} KiB, ${walls[*]} s, ${cpus[*]} s CPU" >&2
    kib="$(printf '%s\n' "${peaks[@]}" | median)"
    peak_of[$count]="$kib"
    mib="$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
    limit="$(limit_mib "$mode" "$count")"
    per_url="–"
    if [ -n "$previous" ]; then
      per_url="$(awk -v a="${peak_of[$previous]}" -v b="$kib" -v n="$previous" -v m="$count" \
        'BEGIN { printf "%.0f", (b - a) * 1024 / (m - n) }')"
    fi
    printf '| %s | %s | %s | %s | %s | %s |\n' "$count" "$mib" "${limit:-–}" "$per_url" \
      "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${cpus[@]}" | median)"
    if [ -n "$limit" ] && awk -v m="$mib" -v l="$limit" 'BEGIN { exit !(m >= l) }'; then
      echo "memory: a $mode run of $count URLs needs $mib MiB, the limit is $limit MiB" >&2
      status=1
    fi
    previous="$count"
  done
  if [ -n "${peak_of[100000]:-}" ] && [ -n "${peak_of[1000000]:-}" ]; then
    per_url="$(awk -v a="${peak_of[100000]}" -v b="${peak_of[1000000]}" \
      'BEGIN { printf "%.0f", (b - a) * 1024 / 900000 }')"
    limit="$(limit_bytes_per_url "$mode")"
    echo
    echo "From 100,000 to 1,000,000 URLs: $per_url bytes per URL (limit $limit)."
    if [ "$per_url" -gt "$limit" ]; then
      echo "memory: a $mode run adds $per_url bytes per URL, the limit is $limit" >&2
      status=1
    fi
  fi
  unset peak_of
  echo
done
echo "Medians of $runs runs; the wall time of a plain run includes the progress monitor's 5 s"
echo "rounds."
exit "$status"
