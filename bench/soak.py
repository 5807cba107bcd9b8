#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Convergence soak: many entries with a share of faults, a run stopped at a random moment
(SIGKILL or SIGINT), then continuations in place until nothing is left to do. Checks that every
entry is once on the server, that no entry was sent again without a lookup since its last
migration, and that the report agrees with the server entry for entry. Not part of the suite:
10,000 entries take a few minutes. See bench/README.md."""

import argparse
import collections
import json
import os
import pathlib
import random
import signal
import subprocess
import sys
import tempfile
import time

OWNER = "ferolan"
TOKEN = "soak-token"
DONE = {"created", "already_existed", "already_mirrored"}


def fault_name(kind, index):
    # The fake's modes, by name (tests/support/fake_gitea.cpp): a cut connection whose migration
    # goes on, a proxy's 502 whose migration goes on, a clone that fails and leaves a shell.
    return {
        "cut": f"goeson-300-created-s{index}",
        "proxy": f"proxy-502-300-created-s{index}",
        "failure": f"clonefail-s{index}",
    }[kind]


def plan_entries(count, share, rng):
    names, kinds = [], {}
    for index in range(count):
        if rng.random() < share:
            kind = rng.choice(["cut", "proxy", "failure"])
            name = fault_name(kind, index)
        else:
            kind, name = "plain", f"s{index}"
        names.append(name)
        kinds[name] = kind
    return names, kinds


def report_lines(path):
    latest = collections.OrderedDict()
    lines = 0
    with open(path, encoding="utf-8") as report:
        for text in report:
            lines += 1
            line = json.loads(text)
            latest[line["name"]] = line
    return lines, latest


def run(ferolan, port, directory, jobs, more, stop=None, stop_after=0.0):
    argv = [ferolan, "-l", f"http://127.0.0.1:{port}", "-t", TOKEN, "-j", str(jobs), "-q",
            "-f", "list.txt", "--report", "report.jsonl", "--wait", "5"] + more
    env = dict(os.environ, FEROLAN_PROGRESS_ROUND_MS="50")
    started = time.monotonic()
    process = subprocess.Popen(argv, cwd=directory, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    if stop is not None:
        time.sleep(stop_after)
        process.send_signal(stop)
    _, err = process.communicate()
    return process.returncode, time.monotonic() - started, err


def soak(args, stop):
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory(prefix="ferolan-soak-") as directory:
        where = pathlib.Path(directory)
        names, kinds = plan_entries(args.entries, args.faults, rng)
        (where / "list.txt").write_text(
            "".join(f"https://example.com/owner/{name}\n" for name in names))
        fake = subprocess.Popen([args.fake, "--token", TOKEN, "--owner", OWNER, "--threads", "64",
                                 "--no-bodies", "--port-file", "port", "--record",
                                 "record.json"], cwd=directory, stderr=subprocess.DEVNULL)
        while not (where / "port").exists() or not (where / "port").read_text().strip():
            time.sleep(0.05)
        port = (where / "port").read_text().strip()
        figures = {"signal": signal.Signals(stop).name, "entries": args.entries,
                   "faults": sum(kind != "plain" for kind in kinds.values())}
        # The first run, stopped somewhere in its first stretch.
        stop_after = rng.uniform(0.3, args.stop_within)
        status, seconds, _ = run(args.ferolan, port, directory, args.jobs, [], stop, stop_after)
        figures["stopped_after_s"] = round(stop_after, 2)
        figures["runs"] = [{"status": status, "seconds": round(seconds, 1)}]
        for _ in range(args.continuations):
            status, seconds, err = run(args.ferolan, port, directory, args.jobs,
                                       ["--continue", "report.jsonl"])
            figures["runs"].append({"status": status, "seconds": round(seconds, 1)})
            lines, latest = report_lines(where / "report.jsonl")
            left = [name for name, line in latest.items()
                    if line["outcome"] not in DONE and kinds[name] != "failure"]
            if not left and len(latest) == args.entries:
                break
        fake.send_signal(signal.SIGTERM)
        fake.wait()
        record = json.loads((where / "record.json").read_text())
        return check(figures, record, kinds, *report_lines(where / "report.jsonl"))


def check(figures, record, kinds, lines, latest):
    problems = []
    held = {name.split("/", 1)[1] for name in record["repositories"]}
    # A name's POSTs, each after at least one lookup of it since the one before.
    posts = collections.Counter()
    looked_up = set()
    sent_again_blindly = []
    for request in record["requests"]:
        name = request.get("repo_name") or ""
        path = request["target"].split("?", 1)[0]
        if request["method"] == "POST" and path == "/api/v1/repos/migrate":
            if posts[name] and name not in looked_up:
                sent_again_blindly.append(name)
            posts[name] += 1
            looked_up.discard(name)
        elif request["method"] == "GET" and path.startswith(f"/api/v1/repos/{OWNER}/"):
            looked_up.add(path.rsplit("/", 1)[1])
    if sent_again_blindly:
        problems.append(f"sent again without a lookup: {sorted(set(sent_again_blindly))[:10]}")
    for name, kind in kinds.items():
        line = latest.get(name)
        if line is None:
            problems.append(f"{name}: no line")
            continue
        if line.get("provisional"):
            problems.append(f"{name}: its latest line is provisional")
        if kind == "failure":
            if line["outcome"] in DONE:
                problems.append(f"{name}: a failing clone reported {line['outcome']}")
            continue
        if name not in held:
            problems.append(f"{name}: not on the server ({line['outcome']})")
        if posts[name] != 1:
            problems.append(f"{name}: {posts[name]} migrations")
        if line["outcome"] not in DONE:
            problems.append(f"{name}: reported {line['outcome']} though on the server")
    if lines != len(kinds):
        problems.append(f"{lines} report lines for {len(kinds)} entries")
    figures["posts"] = sum(posts.values())
    figures["lookups"] = sum(1 for r in record["requests"] if r["method"] == "GET")
    figures["problems"] = len(problems)
    print(json.dumps(figures))
    for problem in problems[:20]:
        print("  " + problem)
    return not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    build = pathlib.Path(__file__).resolve().parent.parent / "build"
    parser.add_argument("--ferolan", default=str(build / "ferolan"))
    parser.add_argument("--fake", default=str(build / "tests/support/fake-gitea"))
    parser.add_argument("--entries", type=int, default=10000)
    parser.add_argument("--faults", type=float, default=0.05)
    parser.add_argument("--jobs", type=int, default=50)
    parser.add_argument("--stop-within", type=float, default=5.0,
                        help="the first run is stopped at a random moment within this (s)")
    parser.add_argument("--continuations", type=int, default=4)
    parser.add_argument("--seed", type=int, default=31)
    parser.add_argument("--signals", default="KILL,INT")
    args = parser.parse_args()
    ok = True
    for name in args.signals.split(","):
        ok = soak(args, signal.Signals["SIG" + name]) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
