#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The build enforces the layers: a file compiled with exactly the include folders and
# definitions that CMake gives one library fails on a header of a layer that library's row of
# src/layers.txt does not name, for want of the file, and compiles a header it names.
# usage: layer_includes.sh CXX STANDARD FLAGS_DIR
#   FLAGS_DIR holds LIBRARY.flags for each library, one compiler flag a line (tests/docs/CMakeLists.txt)
set -uo pipefail

cxx=$1
standard=$2
flags_dir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# library | header the probe includes | whether it must compile
cases=(
    'ferolan_util|core/net/url_origin.hpp|fail'
    'ferolan_net|core/repo_creator.hpp|fail'
    'ferolan_outcome|core/report/secret_hider.hpp|fail'
    'ferolan_report|core/run/worker_pool.hpp|fail'
    'ferolan_gitea|core/github/github_listing.hpp|fail'
    'ferolan_github|core/gitea/whole_run_refusal.hpp|fail'
    'ferolan_run|core/app/dry_run.hpp|fail'
    'ferolan_arguments|core/utils.hpp|fail'
    'ferolan_input|core/argument_parser.hpp|fail'
    'ferolan_util|core/util/result.hpp|pass'
    'ferolan_run|core/utils.hpp|pass'
    'ferolan_gitea|core/outcome/outcome.hpp|pass'
    'ferolan_arguments|core/github/discovery_request.hpp|pass'
    'ferolan_app|core/repo_creator.hpp|pass'
)
for case in "${cases[@]}"; do
    IFS='|' read -r library header expected <<<"$case"
    if ! mapfile -t flags <"$flags_dir/$library.flags"; then
        fail "$library: no flags in $flags_dir"
        continue
    fi
    printf '#include "%s"\n' "$header" >"$work/probe.cpp"
    output=$("$cxx" "-std=c++$standard" "${flags[@]}" -fsyntax-only "$work/probe.cpp" 2>&1)
    status=$?
    if [[ $expected == pass ]]; then
        ((status == 0)) || fail "$library cannot include $header: $output"
    elif ((status == 0)); then
        fail "$library can include $header"
    elif [[ $output != *"$header: No such file or directory"* ]]; then
        fail "$library with $header failed otherwise than for want of the file: $output"
    fi
done

((failures == 0)) || exit 1
echo "OK"
