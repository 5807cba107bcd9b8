#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# System calls and CPU time per plain-HTTP request of ferolan against the fake Gitea
# (`fake-gitea --no-bodies --threads 64`, instant replies, the default 10 jobs), and of another
# build beside it (--baseline). Prints Markdown tables; see "System calls per request" in
# bench/README.md.
#
#   bench/syscalls.sh [--no-build] [--baseline PATH] [--runs R] [--requests N] [--small S]
#                     [--cpu-requests C] [--instructions]
#
# System calls: each build runs once over S and once over N fresh URLs under `strace -f -c`
# (every thread); a request costs the difference divided by N - S, so start-up, the list and
# the progress monitor's closing wait fall out. CPU: user + system time of the process and its
# threads (wait4, to the microsecond) in R runs over C URLs without strace, the builds in
# alternating order, median divided by C. --instructions also counts the instructions run in
# user space per request under `valgrind --tool=callgrind` (over S and N URLs, as for the system
# calls): slow, but free of the shared machine's noise.
# Builds Release binaries in build-bench/ (the `bench` preset) unless --no-build.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-bench
build=1
baseline=""
runs=7
requests=1000
small=100
cpu_requests=10000
instructions=0

while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --baseline) baseline="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --requests) requests="$2"; shift ;;
    --small) small="$2"; shift ;;
    --cpu-requests) cpu_requests="$2"; shift ;;
    --instructions) instructions=1 ;;
    *)
      echo "usage: $0 [--no-build] [--baseline PATH] [--runs R] [--requests N] [--small S]" \
        "[--cpu-requests C] [--instructions]" >&2
      exit 2
      ;;
  esac
  shift
done
if [ "$small" -ge "$requests" ]; then
  echo "syscalls: --small must be below --requests" >&2
  exit 2
fi
command -v strace >/dev/null || { echo "syscalls: needs strace (scripts/setup.sh)" >&2; exit 1; }
if [ "$instructions" -eq 1 ] && ! command -v valgrind >/dev/null; then
  echo "syscalls: --instructions needs valgrind (scripts/setup.sh)" >&2
  exit 1
fi

if [ "$build" -eq 1 ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j 4 --target ferolan fake-gitea >/dev/null
fi
names=(ferolan)
binaries=("$build_dir/ferolan")
if [ -n "$baseline" ]; then
  names+=(baseline)
  binaries+=("$baseline")
fi
fake_gitea="$build_dir/tests/support/fake-gitea"

work="$(mktemp -d "${TMPDIR:-/tmp}/ferolan-syscalls-XXXXXX")"
# shellcheck source=bench/fake_gitea.sh
source bench/fake_gitea.sh
start_fake_gitea syscalls "$fake_gitea" "$work"

run_id=0
# Runs build `binary` over `count` fresh URLs, the command prefixed by the remaining
# arguments; checks that each repository was created.
run_ferolan() {
  local binary="$1" count="$2"
  shift 2
  run_id=$((run_id + 1))
  local list="$work/list-$run_id.txt"
  seq -f "https://github.com/syscalls/r$run_id-$$-%.0f.git" 1 "$count" >"$list"
  "$@" "$binary" -t syscalls-token -l "$giturl" -f "$list" >"$work/out.txt" 2>"$work/err.txt"
  local created
  created="$(grep -c ' has been created' "$work/out.txt" || true)"
  if [ "$created" -ne "$count" ]; then
    echo "syscalls: $created of $count repositories created by $binary" >&2
    exit 1
  fi
}

# "name calls" lines of an `strace -c` summary.
calls_of() {
  awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' "$1"
}

# System calls: "name calls-per-request" per build, in $work/per-request-NAME.
for i in "${!names[@]}"; do
  for count in "$small" "$requests"; do
    run_ferolan "${binaries[$i]}" "$count" strace -f -c -o "$work/strace-${names[$i]}-$count.txt"
    calls_of "$work/strace-${names[$i]}-$count.txt" >"$work/calls-${names[$i]}-$count.txt"
  done
  awk -v n=$((requests - small)) '
    FNR == NR { small[$1] = $2; next }
    { big[$1] = $2 }
    END {
      for (name in big) { d = big[name] - small[name]; if (d > 0) printf "%s %.2f\n", name, d / n }
    }' "$work/calls-${names[$i]}-$small.txt" "$work/calls-${names[$i]}-$requests.txt" |
    sort -k2,2nr >"$work/per-request-${names[$i]}"
done

# Instructions: the total of a callgrind run over S and over N URLs, per build.
if [ "$instructions" -eq 1 ]; then
  for i in "${!names[@]}"; do
    for count in "$small" "$requests"; do
      run_ferolan "${binaries[$i]}" "$count" valgrind --tool=callgrind --quiet \
        --callgrind-out-file="$work/callgrind-${names[$i]}-$count.out"
      awk '$1 == "summary:" { print $2 }' "$work/callgrind-${names[$i]}-$count.out" \
        >"$work/instructions-${names[$i]}-$count"
    done
  done
fi

# Runs the command after the output file and writes its user + system seconds there; time(1)
# counts only to the hundredth.
cpu_time='
import os, sys
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as out:
    print(f"{usage.ru_utime + usage.ru_stime:.6f}", file=out)
sys.exit(os.waitstatus_to_exitcode(status))
'

# CPU: R runs each, alternating which build goes first.
for run in $(seq "$runs"); do
  order=("${!names[@]}")
  if [ $((run % 2)) -eq 0 ]; then
    order=($(printf '%s\n' "${order[@]}" | sort -nr))
  fi
  for i in "${order[@]}"; do
    run_ferolan "${binaries[$i]}" "$cpu_requests" python3 -c "$cpu_time" "$work/cpu.txt"
    awk -v n="$cpu_requests" '{ printf "%.4f\n", $1 * 1000 / n }' "$work/cpu.txt" \
      >>"$work/cpu-${names[$i]}"
  done
done

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

instructions_column=""
if [ "$instructions" -eq 1 ]; then
  instructions_column=" user-space instructions/request |"
fi
echo "| build | system calls/request |$instructions_column CPU ms/request (median of $runs) |" \
  "CPU ms/request, each run |"
echo "|---|---|${instructions_column:+---|}---|---|"
for name in "${names[@]}"; do
  total="$(awk '{ s += $2 } END { printf "%.1f", s }' "$work/per-request-$name")"
  per_request=""
  if [ "$instructions" -eq 1 ]; then
    per_request=" $(awk -v n=$((requests - small)) 'NR == 1 { a = $1 } NR == 2 { b = $1 }
      END { printf "%.0f", (b - a) / n }' "$work/instructions-$name-$small" \
      "$work/instructions-$name-$requests") |"
  fi
  printf '| %s | %s |%s %s | %s |\n' "$name" "$total" "$per_request" \
    "$(median <"$work/cpu-$name")" "$(sort -n "$work/cpu-$name" | paste -sd' ')"
done
echo
# Every call made at least 0.05 times per request by any build, side by side.
header="| system call |"
rule="|---|"
for name in "${names[@]}"; do
  header+=" $name |"
  rule+="---|"
done
echo "$header"
echo "$rule"
cat "$work"/per-request-* | awk '$2 >= 0.05 { print $1 }' | sort -u | while read -r call; do
  row="| $call |"
  sort_key=""
  for name in "${names[@]}"; do
    value="$(awk -v c="$call" '$1 == c { print $2 }' "$work/per-request-$name")"
    row+=" ${value:-0} |"
    sort_key="${sort_key:-${value:-0}}"
  done
  echo "$sort_key $row"
done | sort -k1,1nr | cut -d' ' -f2-
echo
echo "System calls per request: the difference between runs over $small and $requests URLs under"
echo "strace -f -c, divided by $((requests - small)). CPU: user + system over $cpu_requests URLs."
