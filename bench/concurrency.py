#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time to mirror N repositories on a loaded Gitea (bench/loaded_gitea.cpp), for fixed --jobs
values and --jobs auto, on several capacities. See bench/README.md."""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request


def sweep_values(slots):
    """Fixed --jobs values around the capacity, where the best one lies."""
    factors = (0.5, 0.75, 1.0, 1.25, 1.5, 2.0)
    return sorted({max(1, round(slots * f)) for f in factors})


def one_run(build, model, slots, jobs, list_file):
    server = subprocess.Popen(
        [os.path.join(build, "loaded-gitea"), "--slots", str(slots)] + model,
        stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        url = f"http://127.0.0.1:{port}"
        start = time.monotonic()
        run = subprocess.run(
            [os.path.join(build, "ferolan"), "-q", "-t", "bench", "-l", url, "-j", jobs,
             "-f", list_file],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, NO_COLOR="1"), check=False)
        seconds = time.monotonic() - start
        with urllib.request.urlopen(f"{url}/stats") as reply:
            stats = json.load(reply)
    finally:
        server.terminate()
        server.wait()
    created = run.stdout.count("has been created")
    return {"jobs": jobs, "seconds": seconds, "status": run.returncode, "created": created,
            "stats": stats}


def capacity_runs(args, model, slots, list_file):
    jobs_values = ["1", "10", "100"] + [str(j) for j in sweep_values(slots)] + ["auto"]
    if args.quick:
        jobs_values = [j for j in jobs_values if j != "1"]
    seen = []
    for jobs in jobs_values:
        if jobs in seen:
            continue
        seen.append(jobs)
    return slots, [one_run(args.build, model, slots, jobs, list_file) for jobs in seen]


def errors(result):
    stats = result["stats"]
    return stats["proxy_timeouts"] + stats["server_errors"] + stats["failed_clones"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..",
                                                        "build-bench"))
    parser.add_argument("--entries", type=int, default=500)
    parser.add_argument("--capacities", default="4,12,32")
    parser.add_argument("--overhead", default="0.1")
    parser.add_argument("--proxy-timeout", default="2")
    parser.add_argument("--clone-limit", default="4")
    parser.add_argument("--shortest", default="0.05")
    parser.add_argument("--longest", default="0.5")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--quick", action="store_true", help="leave -j 1 out")
    parser.add_argument("--json", help="write every run here")
    args = parser.parse_args()
    model = ["--overhead", args.overhead, "--proxy-timeout", args.proxy_timeout,
             "--clone-limit", args.clone_limit, "--shortest", args.shortest,
             "--longest", args.longest, "--seed", args.seed]
    capacities = [int(c) for c in args.capacities.split(",")]

    with tempfile.TemporaryDirectory() as directory:
        list_file = os.path.join(directory, "list.txt")
        with open(list_file, "w", encoding="utf-8") as out:
            for i in range(args.entries):
                out.write(f"https://github.com/bench/repo-{i}\n")
        # One capacity per thread: the model sleeps, so the runs hardly compete for the CPU.
        with concurrent.futures.ThreadPoolExecutor(len(capacities)) as pool:
            results = dict(pool.map(lambda s: capacity_runs(args, model, s, list_file),
                                    capacities))

    print(f"N = {args.entries}; clones {args.shortest}-{args.longest} s (log-uniform, seed "
          f"{args.seed}); overhead {args.overhead}; proxy 504 after {args.proxy_timeout} s; "
          f"500 past {args.clone_limit} s\n")
    print("| slots | --jobs | seconds | vs best fixed | 504s | 500s | clones failed | not created "
          "| peak cloning |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    for slots in capacities:
        runs = results[slots]
        fixed = [r for r in runs if r["jobs"] != "auto"]
        best = min(fixed, key=lambda r: (errors(r) > 0, r["seconds"]))
        for r in runs:
            label = r["jobs"]
            if r is best:
                label += " (best)"
            print(f"| {slots} | {label} | {r['seconds']:.1f} | "
                  f"{r['seconds'] / best['seconds']:.2f} | {r['stats']['proxy_timeouts']} | "
                  f"{r['stats']['server_errors']} | {r['stats']['failed_clones']} | "
                  f"{args.entries - r['created']} | "
                  f"{r['stats']['peak_cloning']} |")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump(results, out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
