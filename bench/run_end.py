#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How late a `ferolan -q` run of one URL ends after its last write, against the fake Gitea
(fake-gitea --no-bodies), for this build and another beside it. See "The end of a run" in
bench/README.md.

Two measures, each over R runs with the builds in alternating order and a fresh URL per run:
- last write to exit: the run under `strace -f -ttt -e trace=write,writev,exit_group`; the
  time from the last write to standard output or error by any thread to the process's end;
- wall: start to end of the run, without strace (time.monotonic around the process)."""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
# "PID SECONDS.MICROS write(FD, ..." or "PID SECONDS.MICROS +++ exited with N +++"
STRACE_LINE = re.compile(r"^\d+\s+(\d+\.\d+)\s+(?:(write|writev)\((\d+),|(\+\+\+ exited))")


def start_server(binary, directory):
    port_file = os.path.join(directory, "port")
    server = subprocess.Popen([binary, "--port-file", port_file, "--no-bodies", "--threads", "8"],
                              stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not (os.path.exists(port_file) and os.path.getsize(port_file) > 0):
        if time.monotonic() > deadline or server.poll() is not None:
            server.kill()
            raise RuntimeError("fake-gitea did not start")
        time.sleep(0.05)
    with open(port_file, encoding="utf-8") as f:
        return server, f"http://127.0.0.1:{f.read().strip()}"


def run_once(binary, giturl, list_file, url, prefix):
    with open(list_file, "w", encoding="utf-8") as out:
        out.write(url + "\n")
    command = prefix + [binary, "-q", "-t", "bench-token", "-l", giturl, "-f", list_file]
    start = time.monotonic()
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         env=dict(os.environ, NO_COLOR="1"), check=False)
    seconds = time.monotonic() - start
    if run.returncode != 0 or "has been created" not in run.stdout:
        raise RuntimeError(f"{binary} did not create {url}: {run.returncode}\n{run.stderr}")
    return seconds


def last_write_to_exit(trace_file):
    """Seconds from the last write to descriptor 1 or 2 to the exit, from an strace -ttt log."""
    last_write = None
    exited = None
    with open(trace_file, encoding="utf-8", errors="replace") as trace:
        for line in trace:
            match = STRACE_LINE.match(line)
            if not match:
                continue
            stamp = float(match.group(1))
            if match.group(4):
                exited = stamp
            elif match.group(3) in ("1", "2"):
                last_write = stamp
    if last_write is None or exited is None:
        raise RuntimeError(f"no write or no exit in {trace_file}")
    return exited - last_write


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(REPO / "build-bench" / "ferolan"))
    parser.add_argument("--baseline", help="another ferolan build, measured alongside")
    parser.add_argument("--fake-gitea",
                        default=str(REPO / "build-bench" / "tests" / "support" / "fake-gitea"))
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()

    builds = [("ferolan", args.binary)]
    if args.baseline:
        builds.append(("baseline", args.baseline))
    tails = {name: [] for name, _ in builds}
    walls = {name: [] for name, _ in builds}
    with tempfile.TemporaryDirectory(prefix="ferolan-run-end-") as directory:
        server, giturl = start_server(args.fake_gitea, directory)
        try:
            list_file = os.path.join(directory, "list.txt")
            trace_file = os.path.join(directory, "trace.txt")
            for run in range(args.runs):
                order = builds if run % 2 == 0 else list(reversed(builds))
                for name, binary in order:
                    url = f"https://github.com/run-end/{name}-{os.getpid()}-{run}"
                    run_once(binary, giturl, list_file, url + "-traced",
                             ["strace", "-f", "-q", "-ttt", "-o", trace_file,
                              "-e", "trace=write,writev,exit_group"])
                    tails[name].append(last_write_to_exit(trace_file))
                    walls[name].append(run_once(binary, giturl, list_file, url, []))
        finally:
            server.terminate()
            server.wait()

    def ms(values):
        return " | ".join(f"{f(values) * 1000:.1f}" for f in (statistics.median, min, max))

    print(f"{args.runs} runs of `ferolan -q` over one URL, each build in alternating order\n")
    print("| build | last write to exit, ms: median | min | max | wall ms: median | min | max |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, _ in builds:
        print(f"| {name} | {ms(tails[name])} | {ms(walls[name])} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
