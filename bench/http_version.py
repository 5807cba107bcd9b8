#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What one migration request on a connection of its own costs over HTTP/1.1 and over HTTP/2
(libcurl's default, which ferolan used before it pinned HTTP/1.1), against two HTTPS servers:
the benchmarks' fake Gitea (cpp-httplib, which speaks HTTP/1.1 only, so HTTP/2 is offered but
never chosen) and h2-gitea (bench/h2_gitea: Go's net/http, which Gitea serves with, choosing
HTTP/2 when offered). See "HTTP/1.1 or HTTP/2 per connection" in bench/README.md.

For each server and version, R runs of `http-version -n N` (bench/http_version.cpp) in
alternating order give the medians of: the TLS handshake's end (libcurl's appconnect time) and
the whole request, per request, the bytes sent and received per connection (TCP_INFO at close)
and CPU per request; one run over S and one over N requests under `strace -f -c` give the
system calls per request (the difference over N - S)."""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from compare import REPO, make_ca, make_server_cert  # noqa: E402


def start(command, directory, port_file=None):
    """Starts a server and returns it with its port, from `port_file` or its first line."""
    server = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, cwd=directory)
    if port_file is None:
        return server, int(server.stdout.readline())
    deadline = time.monotonic() + 10
    while not (os.path.exists(port_file) and os.path.getsize(port_file) > 0):
        if time.monotonic() > deadline or server.poll() is not None:
            server.kill()
            raise RuntimeError(f"{command[0]} did not start")
        time.sleep(0.05)
    return server, int(pathlib.Path(port_file).read_text().strip())


def client(binary, version, ca, url, n, prefix=()):
    out = subprocess.run([*prefix, binary, "--http", version, "--cafile", str(ca), "-n", str(n),
                          url], check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    used, appconnect, total, sent, received, cpu = out
    return {"used": used, "appconnect_us": int(appconnect), "total_us": int(total),
            "sent": float(sent), "received": float(received), "cpu_us": float(cpu)}


def syscall_total(binary, version, ca, url, n, trace):
    client(binary, version, ca, url, n, ["strace", "-f", "-c", "-o", trace])
    for line in pathlib.Path(trace).read_text().splitlines():
        fields = line.split()
        if fields and fields[-1] == "total":
            return int(fields[3])
    raise RuntimeError(f"no total in {trace}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(REPO / "build-bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--requests", type=int, default=1000)
    parser.add_argument("--small", type=int, default=100)
    args = parser.parse_args()
    binary = os.path.join(args.build, "http-version")
    fake_gitea = os.path.join(args.build, "tests", "support", "fake-gitea")

    with tempfile.TemporaryDirectory(prefix="ferolan-http-version-") as name:
        directory = pathlib.Path(name)
        h2_gitea = directory / "h2-gitea"
        subprocess.run(["go", "build", "-o", str(h2_gitea), "."], check=True,
                       cwd=REPO / "bench" / "h2_gitea",
                       env=dict(os.environ, GOFLAGS="-mod=mod", GOCACHE=str(directory / "go")))
        ca = make_ca(directory, "ca")
        cert, key = make_server_cert(directory, "server", ca)
        servers = [
            ("fake-gitea (HTTP/1.1 only)",
             start([fake_gitea, "--tls", str(cert), str(key), "--no-bodies", "--port-file",
                    str(directory / "port")], directory, str(directory / "port"))),
            ("h2-gitea (Go net/http)", start([str(h2_gitea), str(cert), str(key)], directory)),
        ]
        cases = [(label, port, version) for label, (_, port) in servers for version in ("1.1", "2")]
        try:
            samples = {case: [] for case in cases}
            for run in range(args.runs):
                for case in cases if run % 2 == 0 else list(reversed(cases)):
                    url = f"https://127.0.0.1:{case[1]}/api/v1/repos/migrate"
                    samples[case].append(client(binary, case[2], ca[0], url, args.requests))
            calls = {}
            for case in cases:
                url = f"https://127.0.0.1:{case[1]}/api/v1/repos/migrate"
                trace = str(directory / "trace.txt")
                calls[case] = (syscall_total(binary, case[2], ca[0], url, args.requests, trace) -
                               syscall_total(binary, case[2], ca[0], url, args.small, trace)) / (
                                   args.requests - args.small)
        finally:
            for _, (server, _) in servers:
                server.terminate()
                server.wait()

    print(f"One request per connection, one after the other; medians of {args.runs} runs of "
          f"{args.requests} requests\n")
    print("| server | offered | spoken | handshake µs | request µs | bytes sent | bytes received "
          "| system calls | CPU µs |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|")
    for case in cases:
        runs = samples[case]

        def med(key, runs=runs):
            return statistics.median(r[key] for r in runs)

        offered = "http/1.1" if case[2] == "1.1" else "h2,http/1.1"
        spoken = {"h1": "HTTP/1.1", "h2": "HTTP/2"}.get(runs[0]["used"], runs[0]["used"])
        print(f"| {case[0]} | {offered} | {spoken} | {med('appconnect_us'):.0f} | "
              f"{med('total_us'):.0f} | {med('sent'):.0f} | {med('received'):.0f} | "
              f"{calls[case]:.1f} | {med('cpu_us'):.0f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
