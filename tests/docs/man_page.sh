#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page is clean roff, renders with man, names the project's
# version and has the sections a reader looks for.
# usage: man_page.sh MANPAGE VERSION
set -uo pipefail

page=$1
version=$2
failed=0
fail() {
    printf 'FAIL: %s\n' "$1"
    [ $# -gt 1 ] && printf '%s\n' "$2" | sed 's/^/    /'
    failed=1
}

out=$(groff -man -ww -z "$page" 2>&1) || fail "groff exits non-zero" "$out"
[ -z "$out" ] || fail "groff -man -ww -z warns" "$out"

# man-db's own pipeline, as a reader gets it, at the usual terminal width.
errfile=$(mktemp)
trap 'rm -f "$errfile"' EXIT
rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>"$errfile") || fail "man -l exits non-zero"
errors=$(cat "$errfile")
[ -z "$errors" ] || fail "man -l warns" "$errors"
grep -q 'FEROLAN(1)' <<<"$rendered" || fail "man -l renders no FEROLAN(1) header"

# mandoc's linter knows more rules than groff; use it where it is installed.
if command -v mandoc >/dev/null; then
    out=$(mandoc -Tlint -Wall "$page" 2>&1) || fail "mandoc -Tlint complains" "$out"
fi

grep -Eq "^\.TH FEROLAN 1 [^ ]+ \"ferolan ${version//./\\.}\"" "$page" ||
    fail ".TH does not name ferolan $version" "$(grep '^\.TH' "$page")"

while IFS= read -r section; do
    grep -qx "\.SH \"\?$section\"\?" "$page" || fail "no section $section"
done <<'EOF'
NAME
SYNOPSIS
DESCRIPTION
OPTIONS
LIST FILE
EXIT STATUS
EXAMPLES
WHAT IS SENT
TIME-OUTS AND REDIRECTS
SECURITY
SEE ALSO
EOF

[ "$failed" -eq 0 ] && echo "man page OK"
exit "$failed"
