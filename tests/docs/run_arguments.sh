#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `scripts/run.sh ARGUMENTS...` hands its arguments to ferolan unchanged (blanks inside one
# argument included), leaves paths relative to the caller's directory, and exits with
# ferolan's status. Only runs that end before any request is sent, so each is instant.
# usage: run_arguments.sh RUN_SH BUILD_DIR
set -uo pipefail

run_sh=$(realpath "$1")
build=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An empty list file gives an empty mirror list (status 1), while a list file that is not
# found gives a read error (status 1 too, but another message).
: >"$work/empty list.txt"
cd "$work" || exit 1

failed=0
# Arguments (one per ";") <tab> expected status <tab> text the output must hold
while IFS=$'\t' read -r arguments want_status want_text; do
    IFS=';' read -ra argv <<<"$arguments"
    out=$(FEROLAN_PREBUILT=$build bash "$run_sh" "${argv[@]}" 2>&1)
    status=$?
    if [ "$status" -ne "$want_status" ] || ! grep -qF -- "$want_text" <<<"$out"; then
        printf 'FAIL: run.sh %s\n  want status %s and "%s"\n  got status %s:\n%s\n' \
            "$arguments" "$want_status" "$want_text" "$status" "$out"
        failed=1
    fi
done <<'EOF'
-h	0	usage: ferolan [-h]
--bogus	2	ferolan: error: unrecognized arguments: --bogus
-f;empty list.txt;-t;x	1	You must provide at least one github url for mirror
-f;missing.txt;-t;x	1	ferolan: error: cannot read list file 'missing.txt'
EOF

[ "$failed" -eq 0 ] && echo "run.sh passes arguments through"
exit "$failed"
