#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long ferolan takes to list an organisation on GitHub before its first request to Gitea.

A local fake GitHub (`fake-github` from tests/support) serves one organisation of N public
repositories (10,000 by default: 100 pages of 100) and holds every reply for a latency (100 ms
by default), as a distant API would; a local fake Gitea (`fake-gitea`) takes the migrations.
For each run the table shows the time from ferolan's start to the first request Gitea received
(the listing, with the account lookup and the program's start), the requests GitHub received
and the most of them in flight at once, and checks that Gitea was sent each of the N
repositories once. Several runs (5 by default), the builds alternating; medians.

    bench/listing.sh [--runs R] [--repositories N] [--latency-ms MS] [--baseline PATH]
                     [--no-build]

--baseline measures another ferolan build (main's, say) alongside, as "baseline".
"""

import argparse
import json
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
TOKEN = "0123456789abcdef0123456789abcdef01234567"


def log(message):
    print(f"listing: {message}", file=sys.stderr, flush=True)


class Server:
    """One fake server process, its port read from its port file, its record read at stop."""

    def __init__(self, command, workdir, name):
        self.name = name
        self.port_file = workdir / f"{name}.port"
        self.record_file = workdir / f"{name}.json"
        for stale in (self.port_file, self.record_file):
            stale.unlink(missing_ok=True)
        self.process = subprocess.Popen(
            [*command, "--port-file", self.port_file, "--record", self.record_file],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not self.port_file.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.process.kill()
                raise RuntimeError(f"{name} did not start")
            time.sleep(0.01)
        self.base_url = f"http://127.0.0.1:{self.port_file.read_text().strip()}"

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=60)
        return json.loads(self.record_file.read_text())


def one_run(binary, builds, args, workdir):
    """Runs `binary` once against fresh servers; returns its figures."""
    github = Server([builds / "tests/support/fake-github", "--repositories",
                     str(args.repositories), "--latency-ms", str(args.latency_ms),
                     "--threads", "16"], workdir, "fake-github")
    gitea = Server([builds / "tests/support/fake-gitea", "--no-bodies", "--threads", "64"],
                   workdir, "fake-gitea")
    try:
        started = time.time()
        result = subprocess.run([binary, "-t", TOKEN, "-l", gitea.base_url, "--api",
                                 github.base_url, "--account", "big", "-q"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                check=False)
        ended = time.time()
    finally:
        github_record = github.stop()
        gitea_record = gitea.stop()
    if result.returncode != 0:
        raise RuntimeError(f"{binary} ended with {result.returncode}: {result.stderr[-2000:]}")
    migrations = [r["repo_name"] for r in gitea_record["requests"] if r["method"] == "POST"]
    expected = [f"r{i:05}" for i in range(args.repositories)]
    if sorted(migrations) != expected:
        raise RuntimeError(f"{binary}: {len(migrations)} migrations, not the {len(expected)} "
                           "repositories listed")
    return {
        "listing s": gitea_record["first_arrival"] - started,
        "run s": ended - started,
        "GitHub requests": github_record["request_count"],
        "most in flight": github_record["max_in_flight"],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--repositories", type=int, default=10_000)
    parser.add_argument("--latency-ms", type=int, default=100)
    parser.add_argument("--baseline", help="another ferolan build, measured alongside")
    parser.add_argument("--builds", default=str(REPO / "build-bench"))
    args = parser.parse_args()

    builds = Path(args.builds)
    clients = {"ferolan": builds / "ferolan"}
    if args.baseline:
        clients["baseline"] = Path(args.baseline).resolve()
    samples = {name: [] for name in clients}
    with tempfile.TemporaryDirectory(prefix="ferolan-listing-") as work:
        for run in range(args.runs):
            # Alternating, so that the shared machine's load falls on both alike.
            order = list(clients) if run % 2 == 0 else list(reversed(clients))
            for name in order:
                figures = one_run(clients[name], builds, args, Path(work))
                log(f"run {run + 1} {name}: " +
                    ", ".join(f"{key} {value:.3f}" if isinstance(value, float)
                              else f"{key} {value}" for key, value in figures.items()))
                samples[name].append(figures)

    keys = ["listing s", "run s", "GitHub requests", "most in flight"]
    print(f"{args.repositories} repositories, {args.latency_ms} ms per GitHub reply, "
          f"medians of {args.runs} runs\n")
    print("| build | " + " | ".join(keys) + " |")
    print("|---|" + "---|" * len(keys))
    medians = {}
    for name, figures in samples.items():
        medians[name] = {key: statistics.median(f[key] for f in figures) for key in keys}
        cells = [f"{medians[name][key]:.3f}" if key.endswith(" s") else f"{medians[name][key]:g}"
                 for key in keys]
        print(f"| {name} | " + " | ".join(cells) + " |")
    if "baseline" in medians:
        ratio = medians["ferolan"]["listing s"] / medians["baseline"]["listing s"]
        print(f"\nlisting time ferolan/baseline: {ratio:.2f}")
        for name, figures in samples.items():
            print(f"{name} listing s, every run: " +
                  ", ".join(f"{f['listing s']:.3f}" for f in figures))


if __name__ == "__main__":
    main()
