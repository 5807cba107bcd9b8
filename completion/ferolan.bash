# bash completion for ferolan                              -*- shell-script -*-
# SPDX-License-Identifier: MIT
#
# Installed as share/bash-completion/completions/ferolan, where bash-completion
# loads it on first use. It also works when sourced into a bash without
# bash-completion: it then does its own word handling instead of
# _init_completion and completes file names with compgen instead of _filedir.

_ferolan()
{
    local cur prev words cword split
    local -a longopts=(--help --group --urls --file --token --githubtoken --giturl --jobs --report --continue --private --dry-run --skip-existing --wait --check --quiet --mirror-interval --sync --keep-leftovers --leftover-age --account --starred --skip-forks --skip-archived --include --exclude --create-owners --api --netrc --version)
    local -a shortopts=(-h -g -u -f -t -T -l -j -q -V)

    if declare -F _init_completion >/dev/null 2>&1; then
        # -s splits --opt=value into prev=--opt and cur=value.
        _init_completion -s || return
    else
        COMPREPLY=()
        cword=$COMP_CWORD
        words=("${COMP_WORDS[@]}")
        cur=${words[cword]-}
        prev=${words[cword - 1]-}
        # With '=' in COMP_WORDBREAKS (bash's default), "--file=x" arrives as
        # the three words "--file" "=" "x"; without it, as one word.
        if [[ $cur == = && $prev == --?* ]]; then
            cur=
        elif [[ $prev == = ]] && ((cword >= 2)) && [[ ${words[cword - 2]} == --?* ]]; then
            prev=${words[cword - 2]}
        elif [[ $cur == --?*=* ]]; then
            prev=${cur%%=*}
            cur=${cur#*=}
        fi
    fi

    # The option that prev names: a short option as it is, a long one
    # expanded from any unique prefix, as ferolan itself does.
    local opt=$prev
    if [[ $prev == --?* ]]; then
        local o
        local -a hits=()
        for o in "${longopts[@]}"; do
            [[ $o == "$prev"* ]] && hits+=("$o")
        done
        ((${#hits[@]} == 1)) && opt=${hits[0]}
    fi

    case $opt in
        -f | --file | --report | --continue | --netrc)
            if declare -F _filedir >/dev/null 2>&1; then
                _filedir
            else
                local IFS=$'\n'
                compopt -o filenames 2>/dev/null
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            return
            ;;
        -j | --jobs)
            # A number of the user's own, or auto (auto:N bounds it).
            COMPREPLY=($(compgen -W "auto" -- "$cur"))
            return
            ;;
        -g | --group | -u | --urls | -t | --token | -T | --githubtoken | -l | --giturl | \
            --wait | --mirror-interval | --leftover-age | --account | --starred | --include | --exclude | --api)
            # A value of the user's own: nothing to offer.
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${longopts[*]} ${shortopts[*]}" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "${longopts[*]}" -- "$cur"))
    fi
} && complete -F _ferolan ferolan

# ex: filetype=sh
