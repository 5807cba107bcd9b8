#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion offers the right words, both inside bash-completion
# and sourced into a plain bash that lacks it.
# usage: completion.sh COMPLETION
set -uo pipefail

completion=$(realpath "$1")
bash_completion=/usr/share/bash-completion/bash_completion

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub"
touch "$work/alpha.txt" "$work/beta list.txt"
cd "$work" || exit 1

# Words bash would complete LINE (cursor at its end) with, one per line, sorted.
# COMP_WORDS is split as with bash's default COMP_WORDBREAKS: at blanks, and
# "=" as a word of its own.
complete_line() { # MODE LINE
    bash --norc --noprofile -c '
        [ "$1" = with ] && . "$3"
        . "$2"
        COMP_LINE=$4 COMP_POINT=${#4}
        read -ra blank_split <<<"$4"
        COMP_WORDS=()
        for w in "${blank_split[@]}"; do
            while [[ $w == *=* ]]; do
                [ -n "${w%%=*}" ] && COMP_WORDS+=("${w%%=*}")
                COMP_WORDS+=("=")
                w=${w#*=}
            done
            [ -n "$w" ] && COMP_WORDS+=("$w")
        done
        [[ $4 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _ferolan
        printf "%s\n" "${COMPREPLY[@]}"
    ' _ "$1" "$completion" "$bash_completion" "$2" | sed '/^$/d' | LC_ALL=C sort
}

all_long="--account;--api;--check;--continue;--create-owners;--dry-run;--exclude;--file;--githubtoken;--giturl;--group;--help;--include;--jobs;--keep-leftovers;--leftover-age;--mirror-interval;--netrc;--private;--quiet;--report;--skip-archived;--skip-existing;--skip-forks;--starred;--sync;--token;--urls;--version;--wait"

# LINE <tab> expected words, separated by ";" (empty: nothing offered).
# The directory holds alpha.txt, "beta list.txt" and sub/.
cases="\
ferolan --g	--githubtoken;--giturl;--group
ferolan --gi	--githubtoken;--giturl
ferolan -t tok --j	--jobs
ferolan -t tok --r	--report
ferolan --v	--version
ferolan -t tok --p	--private
ferolan -t tok --d	--dry-run
ferolan -t tok --a	--account;--api
ferolan -t tok --s	--skip-archived;--skip-existing;--skip-forks;--starred;--sync
ferolan -t tok --sy	--sync
ferolan -t tok --cr	--create-owners
ferolan -t tok --le	--leftover-age
ferolan -t tok --leftover-age 	
ferolan -t tok --account 	
ferolan -t tok --api 	
ferolan -t tok --excl=	
ferolan --report 	alpha.txt;beta list.txt;sub
ferolan --rep=al	alpha.txt
ferolan --netrc b	beta list.txt
ferolan -	$all_long;-T;-V;-f;-g;-h;-j;-l;-q;-t;-u
ferolan -t tok 	$all_long
ferolan -f 	alpha.txt;beta list.txt;sub
ferolan --file b	beta list.txt
ferolan --fi a	alpha.txt
ferolan -t tok --file=	alpha.txt;beta list.txt;sub
ferolan --file=al	alpha.txt
ferolan -u https://example.com/o/p.git -f s	sub
ferolan -g 	
ferolan -u 	
ferolan -t 	
ferolan -T 	
ferolan --giturl 	
ferolan --jobs 	auto
ferolan -j au	auto
ferolan -j 1	
ferolan --wait 	
ferolan -t tok --w	--wait
ferolan -t tok --c	--check;--continue;--create-owners
ferolan --continue 	alpha.txt;beta list.txt;sub
ferolan -t tok --q	--quiet
ferolan -t tok --m	--mirror-interval
ferolan --mirror-interval 	
ferolan -u https://example.com/o/p.git https://example.com/o/q.git --to	--token
ferolan --url=	"

modes=(without)
[ -r "$bash_completion" ] && modes+=(with) || echo "note: bash-completion not installed, plain bash only"

passed=0 failed=0
for mode in "${modes[@]}"; do
    while IFS=$'\t' read -r line expected; do
        want=$(tr ';' '\n' <<<"$expected" | sed '/^$/d' | LC_ALL=C sort)
        got=$(complete_line "$mode" "$line")
        if [ "$got" = "$want" ]; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            printf 'FAIL (%s bash-completion): "%s"\n  want: %s\n  got:  %s\n' \
                "$mode" "$line" "$(echo $want)" "$(echo $got)"
        fi
    done <<<"$cases"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
