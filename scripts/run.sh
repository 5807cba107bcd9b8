#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets ferolan up on Debian 12, builds it and runs it.
#
#   scripts/run.sh ARGUMENTS...   runs build/ferolan ARGUMENTS... and exits with its status
#   scripts/run.sh                runs a demo against a stand-in Gitea server on 127.0.0.1
#
# The first run installs the Debian packages that building and running need
# (scripts/setup.sh --for run, through sudo when not root) and builds the Release binaries into
# build/ (the `release` preset), its output in build/run-build.log; later runs only rebuild what
# changed. Paths in ARGUMENTS (say, -f list.txt) are taken relative to the directory you
# run this from. scripts/test.sh builds the same configuration in build/, so the two can run in
# either order.
#
# FEROLAN_PREBUILT=DIR skips set-up and build and uses the binaries already built in DIR
# (the tests use it to run the demo against the build they test).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { printf 'run.sh: %s\n' "$*" >&2; }

# Everything but ferolan's own log goes to standard error, so `scripts/run.sh … >log`
# keeps a clean log; the build's own output goes to a file, shown in part when it fails.
build() { # TARGET...
    bash "$root/scripts/setup.sh" --for run >&2
    mkdir -p "$root/build"
    local log=$root/build/run-build.log
    if [ ! -f "$root/build/CMakeCache.txt" ]; then
        say "building build/ (the first build takes a minute or two; its output goes to $log)"
    fi
    local target args=()
    for target in "$@"; do
        args+=(--target "$target")
    done
    if ! {
        (cd "$root" && cmake --preset release --log-level=WARNING) &&
            cmake --build "$root/build" -j "$(nproc)" "${args[@]}"
    } >"$log" 2>&1; then
        grep -E -m 20 'error|Error|ERROR' "$log" >&2 || tail -n 20 "$log" >&2
        say "the build failed; its whole output is in $log"
        exit 1
    fi
}

if [ -n "${FEROLAN_PREBUILT:-}" ]; then
    build_dir=$(cd "$FEROLAN_PREBUILT" && pwd)
else
    build_dir=$root/build
fi
ferolan=$build_dir/ferolan
fake_gitea=$build_dir/tests/support/fake-gitea

if [ $# -gt 0 ]; then
    [ -n "${FEROLAN_PREBUILT:-}" ] || build ferolan
    exec "$ferolan" "$@"
fi

# ---- the demo -------------------------------------------------------------------------------

[ -n "${FEROLAN_PREBUILT:-}" ] || build ferolan fake-gitea

work=$(mktemp -d "${TMPDIR:-/tmp}/ferolan-demo.XXXXXX")
server_pid=
stop_server() {
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
    rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

token=demo-token
"$fake_gitea" --token "$token" --owner demo --port-file "$work/port" 2>"$work/server.log" &
server_pid=$!

# The server writes its port once it accepts connections; give it at most ten seconds.
for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if [ ! -s "$work/port" ]; then
    say "the demo server did not start:"
    cat "$work/server.log" >&2
    exit 1
fi
url=http://127.0.0.1:$(cat "$work/port")

# The stand-in serves plain http on loopback only. The repository names pick its behaviour:
# a name starting with slow-7000- is answered after 7 s, and a local path is refused with
# 422, as a real Gitea refuses it.
repositories=(
    https://example.com/demo/alpha.git
    https://example.com/demo/beta.git
    https://example.com/demo/slow-7000-gamma.git
    /srv/git/delta.git
)

cat <<EOF
ferolan demo: a stand-in Gitea server now listens on $url (this machine only;
nothing is cloned and nothing leaves it). ferolan asks it to mirror four repositories:
two it creates at once, one it takes 7 seconds over, and a local path it refuses.

\$ ferolan -l $url -t $token -u ${repositories[*]}

EOF

# Proxy settings meant for the outside world must not catch the loopback demo.
status=0
env -u http_proxy -u HTTP_PROXY -u https_proxy -u ALL_PROXY -u all_proxy \
    "$ferolan" -l "$url" -t "$token" -u "${repositories[@]}" || status=$?

cat <<EOF

What happened: the server created alpha, beta and, 7 seconds later, slow-7000-gamma, and
refused delta with 422 (Gitea does not import local paths). Each repository got one log line;
"Ready: N%" told every 5 seconds how many requests had finished, and "Ready: 100%" ended the
run. ferolan exited with status $status; a completed run exits 0 whatever the answers were.

To run it for real, against your Gitea and with a token made there (Settings → Applications):
  scripts/run.sh -l https://your.gitea -t TOKEN -u URL...
  scripts/run.sh -l https://your.gitea -t TOKEN -f list.txt     (one URL per line)
EOF
exit "$status"
