#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `cmake --install` into an empty prefix puts the program, the cron job beside
# it, their manual pages and the bash completion where people and tools look
# for them, and the installed program runs.
# usage: install.sh CMAKE BUILD_DIR CONFIG BINDIR MANDIR DATADIR SOURCE_DIR
set -uo pipefail

cmake=$1 build=$2 config=$3 bindir=$4 mandir=$5 datadir=$6 source=$7

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

log=$("$cmake" --install "$build" --config "$config" --prefix "$prefix" 2>&1) || {
    printf 'FAIL: cmake --install failed:\n%s\n' "$log"
    exit 1
}

failed=0
fail() {
    printf 'FAIL: %s\n' "$1"
    failed=1
}

# Installed path <tab> test <tab> source file it must equal (if any)
while IFS=$'\t' read -r path test original; do
    if ! test "$test" "$prefix/$path"; then
        fail "$path missing (or not $test)"
    elif [ -n "$original" ] && ! cmp -s "$source/$original" "$prefix/$path"; then
        fail "$path differs from $original"
    fi
done <<EOF
$bindir/ferolan	-x	
$bindir/ferolan-nightly	-x	scripts/ferolan-nightly
$mandir/man1/ferolan.1	-f	docs/ferolan.1
$mandir/man1/ferolan-nightly.1	-f	docs/ferolan-nightly.1
$datadir/bash-completion/completions/ferolan	-f	completion/ferolan.bash
EOF

if [ -x "$prefix/$bindir/ferolan" ]; then
    "$prefix/$bindir/ferolan" -h >/dev/null || fail "installed ferolan -h exits non-zero"
fi
# man finds the page through the prefix, as it would under /usr.
for page in ferolan ferolan-nightly; do
    MANPATH="$prefix/$mandir" man -w "$page" >/dev/null 2>&1 || fail "man -w does not find the installed page of $page"
done

if [ "$failed" -eq 0 ]; then
    echo "installed:"
    (cd "$prefix" && find . -type f | sort)
fi
exit "$failed"
