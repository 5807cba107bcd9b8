#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a file of the program includes a part of it that its layer may not use
# (docs/ARCHITECTURE.md explains the layers). Each file belongs to the folder it sits in under
# src/core; the three modules at the top of src/core belong to the layer of the library they
# are built into (src/CMakeLists.txt), as does core/cli, the parser's parts, to `arguments`;
# src/ferolan.cpp is the entry.
# usage: check-includes.sh [SRC_DIR]   (default: the src directory of this clone)
set -uo pipefail

src=${1:-"$(dirname "$0")/../src"}

# Which layers each layer may include; its own always. Keep in step with the
# target_link_libraries of src/CMakeLists.txt.
declare -A allowed=(
    [util]=""
    [net]="util"
    [outcome]="util"
    [report]="outcome util"
    [run]="util"
    [gitea]="outcome net util"
    [github]="net util"
    [input]="util"
    [arguments]="github net util"
    [app]="arguments gitea github input report run outcome net util"
    [entry]="app"
)

# The layer of a path relative to src ("core/net/trust_store.hpp"), or nothing when it has none.
layer_of() {
    case $1 in
    ferolan.cpp) echo entry ;;
    core/utils.[ch]pp) echo run ;;
    core/repo_creator.[ch]pp) echo gitea ;;
    core/argument_parser.[ch]pp) echo arguments ;;
    core/cli/*) echo arguments ;;
    core/*/*)
        local folder=${1#core/}
        folder=${folder%%/*}
        [[ -v "allowed[$folder]" ]] && echo "$folder"
        ;;
    esac
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cd "$src" || exit 2
while IFS= read -r file; do
    from=$(layer_of "$file")
    if [[ -z $from ]]; then
        fail "$file is in no layer: add its folder to the table of scripts/check-includes.sh"
        continue
    fi
    while IFS=: read -r line included; do
        to=$(layer_of "$included")
        if [[ -z $to ]]; then
            fail "$file:$line includes $included, which is in no layer"
        elif [[ $to != "$from" && " ${allowed[$from]} " != *" $to "* ]]; then
            fail "$file:$line: $from may not include $to ($included)"
        fi
    done < <(grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]core/[^">]+[">]' "$file" |
        sed -E 's/^([0-9]+):.*["<](core\/[^">]+)[">]$/\1:\2/')
done < <(find core ferolan.cpp -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)

if ((failures > 0)); then
    echo "$failures forbidden include(s)"
    exit 1
fi
echo "includes keep to the layers"
