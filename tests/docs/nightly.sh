#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed ferolan-nightly, run as cron runs it (an empty environment but PATH=/usr/bin:/bin,
# HOME and LOGNAME; the installed prefix not on PATH), against the fake Gitea:
#   - a night that creates mirrors writes their records and nothing else, without colours;
#   - the next night, with nothing new, writes nothing at all and exits 0;
#   - a night with a failure exits 3 and writes the summary;
#   - a night whose Gitea is down exits 1 with one line;
#   - while a night runs, the job's PID is ferolan itself, the next night says it is skipped and
#     exits 75, and a signal to the job stops ferolan cleanly with its own status (128 + N) and
#     its report written whole.
# usage: nightly.sh CMAKE BUILD_DIR CONFIG BINDIR FAKE_GITEA
set -uo pipefail

cmake=$1 build=$2 config=$3 bindir=$4 fake_gitea=$5

work=$(mktemp -d)
server_pid=
job=
failed=0
cleanup() {
    [ -z "$job" ] || kill -KILL "$job" 2>/dev/null
    [ -z "$server_pid" ] || kill -TERM "$server_pid" 2>/dev/null
    [ -z "$server_pid" ] || wait "$server_pid" 2>/dev/null
    if [ "$failed" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "left for a look: $work"
    fi
}
trap cleanup EXIT

fail() {
    printf 'FAIL: %s\n' "$1"
    [ $# -lt 2 ] || printf '%s\n' "$2" | sed 's/^/    /'
    failed=1
}

prefix=$work/prefix
log=$("$cmake" --install "$build" --config "$config" --prefix "$prefix" 2>&1) || {
    printf 'FAIL: cmake --install failed:\n%s\n' "$log"
    exit 1
}
nightly=$prefix/$bindir/ferolan-nightly
ferolan=$(readlink -f "$prefix/$bindir/ferolan")

token=nightly-token
mkdir "$work/home"
printf 'GITEA_TOKEN=%s\n' "$token" >"$work/tokens"
chmod 600 "$work/tokens"

# A fake Gitea that has learnt its port; sets url and server_pid.
start_server() {
    rm -f "$work/port"
    "$fake_gitea" --token "$token" --owner night --port-file "$work/port" 2>>"$work/server.log" &
    server_pid=$!
    for _ in $(seq 600); do
        [ -s "$work/port" ] && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$work/port" ] || {
        fail "the fake Gitea did not start" "$(cat "$work/server.log")"
        exit 1
    }
    url=http://127.0.0.1:$(cat "$work/port")
}

# The job as cron starts it: its environment is cron's own, nothing of this shell's but what a
# sanitizer build needs. A command, not a function, so that a job started with & is its process.
as_cron=(env -i PATH=/usr/bin:/bin HOME="$work/home" LOGNAME="$(id -un)" SHELL=/bin/sh
    ${TSAN_OPTIONS:+TSAN_OPTIONS="$TSAN_OPTIONS"}
    "$nightly" --tokens "$work/tokens" --lock "$work/lock")

report=$work/home/.local/state/ferolan/nightly-report.jsonl
E=https://example.com/night

# A Gitea that is down: the port of a server that has stopped.
start_server
down=$url
kill -TERM "$server_pid" && wait "$server_pid"
start_server

# ---- nights that run to their end ------------------------------------------------------------
# name <tab> ferolan's arguments (";") <tab> status <tab> ERE a line of standard output matches
# ("-": it is empty) <tab> ERE of the first line of standard error ("-": it is empty) <tab> how
# many lines standard error has
record='^[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9:]{8} \| '
while IFS=$'\t' read -r name arguments want_status want_out want_err err_lines; do
    IFS=';' read -ra argv <<<"$arguments"
    argv=("${argv[@]//@GITEA@/$url}")
    argv=("${argv[@]//@DOWN@/$down}")
    "${as_cron[@]}" "${argv[@]}" >"$work/out" 2>"$work/err"
    status=$?
    out=$(cat "$work/out") err=$(cat "$work/err")
    shown="status $status, standard output:
$out
standard error:
$err"
    [ "$status" -eq "$want_status" ] || fail "$name: exits with $status, want $want_status" "$shown"
    if [ "$want_out" = - ]; then
        [ -z "$out" ] || fail "$name: writes to standard output" "$shown"
    else
        grep -qE -- "$want_out" <<<"$out" || fail "$name: no line of standard output matches $want_out" "$shown"
    fi
    if [ "$want_err" = - ]; then
        [ -z "$err" ] || fail "$name: writes to standard error" "$shown"
    else
        head -n 1 <<<"$err" | grep -qE -- "$want_err" || fail "$name: standard error does not start with $want_err" "$shown"
        [ "$(wc -l <"$work/err")" -eq "$err_lines" ] || fail "$name: standard error has $(wc -l <"$work/err") lines, want $err_lines" "$shown"
    fi
    if grep -q $'\x1b' "$work/out" "$work/err"; then
        fail "$name: writes escape sequences" "$shown"
    fi
done <<EOF
new mirrors	-l;@GITEA@;-u;$E/alpha.git;$E/beta.git	0	${record}INFO \| Repository night/beta has been created$	-	0
nothing new	-l;@GITEA@;-u;$E/alpha.git;$E/beta.git	0	-	-	0
a failure	-l;@GITEA@;-u;$E/alpha.git;/srv/git/delta.git	3	${record}ERROR \| Cant create delta project\. Status code: 422\.	^Summary: 2 entries: 0 created, 0 already existed, 1 already mirrored, 1 refused,	3
Gitea down	-l;@DOWN@;--wait;0;-u;$E/alpha.git	1	-	^ferolan: error: the Gitea server at http://127\.0\.0\.1:[0-9]+ cannot be reached: .*; nothing was sent$	1
EOF

# ---- a night that is still running -----------------------------------------------------------
# Its one request gets no reply, and the fake Gitea holds the repository as being migrated for
# ten minutes: once the repository is there, ferolan has sent the request and asks Gitea about
# it (within --wait) until a signal stops it.
set -m # a job started in the background keeps SIGINT, as cron's jobs do
held() { # NAME: whether the fake Gitea holds night/NAME
    [ "$(curl -s --noproxy '*' -o /dev/null -w '%{http_code}' -H "Authorization: token $token" \
        "$url/api/v1/repos/night/$1")" = 200 ]
}
# signal <tab> ferolan's status after it
while IFS=$'\t' read -r signal want_status; do
    name=goeson-600000-created-$signal
    "${as_cron[@]}" -l "$url" --wait 600 -u "$E/$name.git" >"$work/out" 2>"$work/err" &
    job=$!
    for _ in $(seq 600); do
        held "$name" && break
        kill -0 "$job" 2>/dev/null || break
        sleep 0.1
    done
    held "$name" || fail "SIG$signal: the night never sent its request" "$(cat "$work/err")"

    exe=$(readlink -f "/proc/$job/exe")
    [ "$exe" = "$ferolan" ] || fail "SIG$signal: the job's PID runs $exe, not $ferolan"

    "${as_cron[@]}" -l "$url" -u "$E/other.git" >"$work/out2" 2>"$work/err2"
    status=$?
    [ "$status" -eq 75 ] || fail "SIG$signal: a second night meanwhile exits with $status, want 75" "$(cat "$work/err2")"
    [ ! -s "$work/out2" ] || fail "SIG$signal: a skipped night writes to standard output" "$(cat "$work/out2")"
    [ "$(cat "$work/err2")" = "ferolan-nightly: skipped: the previous night still runs (it holds $work/lock)" ] ||
        fail "SIG$signal: a skipped night does not say so in one line" "$(cat "$work/err2")"

    kill -"$signal" "$job"
    wait "$job"
    status=$?
    job=
    [ "$status" -eq "$want_status" ] ||
        fail "SIG$signal: the job exits with $status, want $want_status" "$(cat "$work/out" "$work/err")"
    grep -q '^Summary: 1 entry: .*1 unknown outcome' "$work/err" ||
        fail "SIG$signal: ferolan did not end with its summary" "$(cat "$work/err")"
    grep -q "\"url\":\"$E/$name.git\",.*\"outcome\":\"unknown\"" "$report" ||
        fail "SIG$signal: the report has no line for the stopped entry" "$(cat "$report")"
done <<EOF
TERM	143
INT	130
EOF

[ "$failed" -eq 0 ] && echo "ferolan-nightly OK"
exit "$failed"
