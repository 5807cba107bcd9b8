# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the benchmarks that run ferolan against one local fake Gitea: starts it in the
# background and stops it on exit.
#   start_fake_gitea NAME FAKE_GITEA WORK
# NAME heads the error message; WORK is a directory the script removes on exit. Sets
# server_pid and giturl ("http://127.0.0.1:PORT"); restart_fake_gitea puts a fresh one in its
# place.

server_pid=""
fake_gitea_work=""
stop_fake_gitea() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$fake_gitea_work" ]; then
    rm -rf "$fake_gitea_work"
  fi
}

start_fake_gitea() {
  fake_gitea_name=$1
  fake_gitea_binary=$2
  fake_gitea_work=$3
  trap stop_fake_gitea EXIT
  launch_fake_gitea
}

# A fresh server in place of the one running, holding nothing, on a new port (giturl follows).
restart_fake_gitea() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  launch_fake_gitea
}

launch_fake_gitea() {
  rm -f "$fake_gitea_work/port"
  # One server for every run unless restarted; repository names differ per run, so nothing
  # collides.
  "$fake_gitea_binary" --port-file "$fake_gitea_work/port" --no-bodies --threads 64 \
    2>"$fake_gitea_work/server.log" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$fake_gitea_work/port" ] && break
    sleep 0.1
  done
  if [ ! -s "$fake_gitea_work/port" ]; then
    echo "$fake_gitea_name: the fake server did not start:" >&2
    cat "$fake_gitea_work/server.log" >&2
    exit 1
  fi
  # shellcheck disable=SC2034 # read by the script that sources this one
  giturl="http://127.0.0.1:$(cat "$fake_gitea_work/port")"
}
