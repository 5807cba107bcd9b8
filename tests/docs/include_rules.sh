#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/check-includes.sh passes on the program as it is, and fails, naming the file, on a
# copy of it with one include its layer forbids; an include the rules allow still passes. The
# rules are those of the copy's layers.txt: a row added to it makes a new folder a layer.
# usage: include_rules.sh CHECK_INCLUDES SRC_DIR
set -uo pipefail

check=$1
src=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! output=$(bash "$check" "$src" 2>&1); then
    fail "the program itself breaks the rules: $output"
fi

# file (under src) | line added to it | whether the check must pass [| row added to layers.txt]
cases=(
    'core/util/text.hpp|#include "core/net/url_origin.hpp"|fail'
    'core/net/http_transport.cpp|#include "core/repo_creator.hpp"|fail'
    'core/outcome/outcome_kind.hpp|#include "core/gitea/whole_run_refusal.hpp"|fail'
    'core/gitea/held_name.cpp|#include "core/run/worker_pool.hpp"|fail'
    'core/outcome/run_refusal.cpp|#include "core/report/secret_hider.hpp"|fail'
    'core/github/github_client.cpp|#include "core/gitea/whole_run_refusal.hpp"|fail'
    'core/gitea/whole_run_refusal.cpp|#include "core/github/github_listing.hpp"|fail'
    'core/input/list_file.cpp|#include <core/outcome/outcome.hpp>|fail'
    'core/utils.cpp|#include "core/app/dry_run.hpp"|fail'
    'core/app/dry_run.cpp|#include "core/nowhere.hpp"|fail'
    'core/layerless/thing.cpp|#include "core/util/text.hpp"|fail'
    'core/cli/option_table.cpp|#include "core/app/dry_run.hpp"|fail'
    'core/app/dry_run.cpp|#include "core/gitea/whole_run_refusal.hpp"|pass'
    'core/cli/option_table.cpp|#include "core/github/discovery_request.hpp"|pass'
    'core/repo_creator.cpp|#include "core/outcome/run_refusal.hpp"|pass'
    'core/report/report_file.cpp|#include "core/outcome/outcome.hpp"|pass'
    'core/layerless/thing.cpp|#include "core/util/text.hpp"|pass|layerless | core/layerless/ | util'
    'core/layerless/thing.cpp|#include "core/net/url_origin.hpp"|fail|layerless | core/layerless/ | util'
)
for case in "${cases[@]}"; do
    IFS='|' read -r file line expected row <<<"$case"
    rm -rf "$work/src" && cp -r "$src" "$work/src" || exit 2
    [[ -z $row ]] || printf '%s\n' "$row" >>"$work/src/layers.txt"
    mkdir -p "$(dirname "$work/src/$file")"
    printf '%s\n' "$line" >>"$work/src/$file"
    output=$(bash "$check" "$work/src" 2>&1)
    status=$?
    if [[ $expected == pass ]]; then
        ((status == 0)) || fail "$file with $line: rejected: $output"
    elif ((status == 0)); then
        fail "$file with $line: accepted"
    elif [[ $output != *"FAIL: $file"* ]]; then
        fail "$file with $line: the failure does not name the file: $output"
    fi
done

((failures == 0)) || exit 1
echo "OK"
