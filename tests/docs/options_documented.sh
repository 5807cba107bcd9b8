#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every option that `ferolan -h` lists, short and long, is described in the
# OPTIONS section of the manual page and in the README's option tables, and
# offered by the bash completion, and none of them has options that the
# program does not. The README shows the examples of the help as they are.
# usage: options_documented.sh FEROLAN MANPAGE COMPLETION README
set -uo pipefail

ferolan=$1
page=$2
completion=$3
readme=$4

# Option names in a line of option headings: -x and --long-name tokens that
# start the line or follow a blank, a comma or a bracket.
option_tokens() {
    grep -oE -- '(^|[[:space:],[])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[[:space:],[]//'
}

# The same for Markdown, where each option name is a code span (`-g`).
option_tokens_quoted() {
    grep -oE -- '`--?[A-Za-z][A-Za-z0-9-]*`' | tr -d '`'
}

help=$("$ferolan" -h) || {
    echo "FAIL: $ferolan -h exits non-zero"
    exit 1
}
# Option headings start a line with a little indent ("  -g GROUP, --group
# GROUP"); the description follows after two or more blanks or on lines
# indented further, where a dash may start a wrapped sentence.
help_opts=$(grep -E '^ {1,8}-' <<<"$help" | sed -E 's/^ +//; s/  .*//' | option_tokens | LC_ALL=C sort -u)

# The tags of the OPTIONS section, as rendered.
man_opts=$(groff -man -Tascii -P-cbou -rLL=200n "$page" 2>/dev/null |
    sed -n '/^OPTIONS$/,/^[A-Z]/p' | grep -E '^ {7}-' | option_tokens | LC_ALL=C sort -u)

# The first column of the README's option tables: rows of the form
# "| `-g`, `--group` | ...", in the section "## Options by task" (its tables
# under headings of their own) up to the next section.
readme_opts=$(awk '/^## /{inside = ($0 == "## Options by task")} inside' "$readme" |
    grep -E '^\| `-' | cut -d'|' -f2 | option_tokens_quoted | LC_ALL=C sort -u)

# What the completion offers for a lone "-", with and without bash-completion.
completion_opts() {
    bash --norc --noprofile -c '
        [ "$1" = with ] && . /usr/share/bash-completion/bash_completion
        . "$2"
        COMP_LINE="ferolan -" COMP_POINT=9 COMP_WORDS=(ferolan -) COMP_CWORD=1
        _ferolan
        printf "%s\n" "${COMPREPLY[@]}"
    ' _ "$1" "$completion" | LC_ALL=C sort -u
}

failed=0
compare() { # NAME LISTED-OPTIONS
    local extra missing
    missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$help_opts") <(printf '%s\n' "$2"))
    extra=$(LC_ALL=C comm -13 <(printf '%s\n' "$help_opts") <(printf '%s\n' "$2"))
    if [ -n "$missing" ]; then
        printf 'FAIL: %s lacks: %s\n' "$1" "$(echo $missing)"
        failed=1
    fi
    if [ -n "$extra" ]; then
        printf 'FAIL: %s has options that -h does not list: %s\n' "$1" "$(echo $extra)"
        failed=1
    fi
}

# Guard the help parser itself: if it found nothing, everything would "match".
for must in -h --help -t --token; do
    grep -qx -- "$must" <<<"$help_opts" || {
        printf 'FAIL: could not find %s in the help output:\n%s\n' "$must" "$help"
        exit 1
    }
done

compare "the manual page" "$man_opts"
compare "the README" "$readme_opts"
if [ -r /usr/share/bash-completion/bash_completion ]; then
    compare "the completion (with bash-completion)" "$(completion_opts with)"
fi
compare "the completion (plain bash)" "$(completion_opts without)"

# The examples of the help: its lines that start with "ferolan ", before the description.
while IFS= read -r example; do
    grep -qxF -- "$example" "$readme" || {
        printf 'FAIL: the README lacks the help example: %s\n' "$example"
        failed=1
    }
done < <(grep -E '^ferolan ' <<<"$help")
grep -qE '^ferolan ' <<<"$help" || {
    echo "FAIL: found no examples in the help output"
    failed=1
}

[ "$failed" -eq 0 ] && echo "options documented:" $help_opts
exit "$failed"
