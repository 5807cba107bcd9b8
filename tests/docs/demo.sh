#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `scripts/run.sh` without arguments, the README's first command, runs the demo end to end:
# every example repository gets its one outcome record, a progress line shows before the final
# "Ready: 100%", the narration points to the real command, the exit status is 0 and the demo
# server is gone afterwards, its temporary files with it.
# usage: demo.sh RUN_SH BUILD_DIR
set -uo pipefail

run_sh=$1
build=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

failed=0
fail() {
    printf 'FAIL: %s\n' "$1"
    failed=1
}

TMPDIR=$work/tmp FEROLAN_PREBUILT=$build bash "$run_sh" >"$work/out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the demo exits with $status"

# Log records without their colours; the record layout itself is checked elsewhere.
records=$(sed -E 's/\x1b\[[0-9;]*m//g' "$work/out" |
    grep -E '^[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} \| [A-Z]+ \| ' |
    sed -E 's/^[^|]*\| //')

# Outcome record (a prefix of it) <tab> what it shows
while IFS=$'\t' read -r record meaning; do
    count=$(grep -cF -- "$record" <<<"$records")
    [ "$count" -eq 1 ] || fail "$count records of \"$record\" ($meaning), want 1"
done <<'EOF'
INFO | Repository demo/alpha has been created	a plain success
INFO | Repository demo/beta has been created	a plain success
INFO | Repository demo/slow-7000-gamma has been created	a reply after 7 s
ERROR | Cant create delta project. Status code: 422. Reason: {"message":"You are not allowed to import local repositories."	a refusal with Gitea's reason
EOF

grep -Eq '^INFO \| Ready: [1-9][0-9]?%$' <<<"$records" ||
    fail "no \"Ready: N%\" line while the slow request was open"
[ "$(tail -n 1 <<<"$records")" = "INFO | Ready: 100%" ] ||
    fail "the last record is \"$(tail -n 1 <<<"$records")\", not \"INFO | Ready: 100%\""
grep -qF $'\x1b[32mINFO\x1b[m' "$work/out" || fail "the log is shown without its colours"

# The narration before and after the log.
grep -q 'stand-in Gitea server now listens on http://127\.0\.0\.1:[0-9]' "$work/out" ||
    fail "the demo does not say where its server listens"
grep -qF 'scripts/run.sh -l https://your.gitea -t TOKEN -u URL' "$work/out" ||
    fail "the demo does not show how to run ferolan for real"

# The server's command line names its port file under our TMPDIR: no process may still have it.
for cmdline in /proc/[0-9]*/cmdline; do
    mapfile -d '' argv 2>/dev/null <"$cmdline" || continue
    if [[ "${argv[*]}" == *"$work/tmp/"* ]]; then
        fail "a demo process is still running: ${argv[*]}"
        pid=${cmdline#/proc/}
        kill "${pid%/cmdline}" 2>/dev/null
    fi
done
leftovers=$(ls -A "$work/tmp")
[ -z "$leftovers" ] || fail "the demo left files behind: $leftovers"

if [ "$failed" -ne 0 ]; then
    echo "--- demo output ---"
    cat "$work/out"
else
    echo "demo OK"
fi
exit "$failed"
