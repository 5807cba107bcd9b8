#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a file of the program includes a part of it that its layer may not use. The layers
# are those of SRC_DIR/layers.txt, which the build reads too (docs/ARCHITECTURE.md explains
# them); there the build keeps a library from seeing what its layer may not use, and this check
# holds every file, src/ferolan.cpp included, to its own layer's row.
# usage: check-includes.sh [SRC_DIR]   (default: the src directory of this clone)
set -uo pipefail

src=${1:-"$(dirname "$0")/../src"}
table=$src/layers.txt

# allowed[layer]: the layers it may include, its own aside. parts and part_layers: each part of
# the table (a folder ending in /, or a module without its .hpp or .cpp) and its layer.
declare -A allowed=()
parts=()
part_layers=()
while IFS='|' read -r layer layer_parts uses; do
    [[ $layer =~ ^[[:space:]]*(#|$) ]] && continue
    read -r layer <<<"$layer"
    read -ra uses <<<"$uses"
    allowed[$layer]=${uses[*]}
    read -ra layer_parts <<<"$layer_parts"
    for part in "${layer_parts[@]}"; do
        parts+=("$part")
        part_layers+=("$layer")
    done
done <"$table" || exit 2
if ((${#parts[@]} == 0)); then
    echo "no layers in $table" >&2
    exit 2
fi

# The layer of a path relative to src ("core/net/trust_store.hpp"), or nothing when it has none.
# The layer of a path under src ("core/net/trust_store.hpp") into REPLY, empty when it has none;
# without a subshell, since it runs for every include.
layer_of() {
    local i part
    REPLY=""
    for i in "${!parts[@]}"; do
        part=${parts[i]}
        if [[ $part == */ && $1 == "$part"* ]] || [[ $1 == "$part".[ch]pp ]]; then
            REPLY=${part_layers[i]}
            return
        fi
    done
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cd "$src" || exit 2
mapfile -t files < <(find core ferolan.cpp -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
for file in "${files[@]}"; do
    layer_of "$file"
    [[ -n $REPLY ]] || fail "$file is in no layer: add its folder to a row of src/layers.txt"
done
# One grep over every file: FILE:LINE:INCLUDED for each include of a part of the program.
while IFS=: read -r file line included; do
    layer_of "$file"
    from=$REPLY
    [[ -n $from ]] || continue
    layer_of "$included"
    to=$REPLY
    if [[ -z $to ]]; then
        fail "$file:$line includes $included, which is in no layer"
    elif [[ $to != "$from" && " ${allowed[$from]} " != *" $to "* ]]; then
        fail "$file:$line: $from may not include $to ($included)"
    fi
done < <(grep -HnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]core/[^">]+[">]' "${files[@]}" |
    sed -E 's/^([^:]+):([0-9]+):.*["<](core\/[^">]+)[">]$/\1:\2:\3/')

if ((failures > 0)); then
    echo "$failures forbidden include(s)"
    exit 1
fi
echo "includes keep to the layers"
