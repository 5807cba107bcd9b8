#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs ferolan, the floor client and `curl --parallel` against the same local fake Gitea.

All clients send the same N migration requests (same headers, same JSON bodies) with the same
number J in flight, over HTTP and over HTTPS. The floor (bench/tls_floor.cpp) does only what one
migration request on a connection of its own needs: connect, a verified TLS handshake, one POST,
its reply, close; "floor-resumed" does the same resuming TLS sessions. curl reuses connections
and so does less work; it stays as a second reference. For each run the tables show CPU seconds
(user+sys) and CPU per request, wall seconds from the server's first arrival to its last
finished reply (from the server's own record, so ferolan's closing progress-monitor wait does
not count), peak RSS, the time from process start to the server's first arrival, and the
connections the server saw and how many of them resumed a TLS session.

HTTPS needs a CA that both clients trust. ferolan trusts only the system store libcurl was
built with (it reads no environment variable for it), so the benchmark adds a throw-away CA to
/usr/local/share/ca-certificates for the run and removes it again on every way out. That needs
root; without it, or with --schemes http, only plain HTTP is measured.
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
TOKEN = "0123456789abcdef0123456789abcdef01234567"
SYSTEM_CA_DIR = Path("/usr/local/share/ca-certificates")


def log(message):
    print(f"compare: {message}", file=sys.stderr, flush=True)


def run_quiet(command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   **kwargs)


EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
SERVER_EXTENSIONS = ("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")


def make_ca(directory, name):
    key, cert = directory / f"{name}.key", directory / f"{name}.crt"
    run_quiet(["openssl", "req", "-x509", *EC_KEY, "-keyout", key, "-out", cert, "-days", "2",
               "-subj", f"/CN=ferolan benchmark {name}",
               "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    return cert, key


def make_server_cert(directory, name, ca=None):
    """A certificate for 127.0.0.1 signed by `ca` (cert, key), or self-signed without one."""
    key, cert = directory / f"{name}.key", directory / f"{name}.crt"
    ext = directory / f"{name}.ext"
    ext.write_text(SERVER_EXTENSIONS)
    if ca is None:
        run_quiet(["openssl", "req", "-x509", *EC_KEY, "-keyout", key, "-out", cert, "-days",
                   "2", "-subj", "/CN=127.0.0.1", "-extensions", "v3", "-config", "/dev/stdin"],
                  input=b"[req]\ndistinguished_name=dn\n[dn]\n[v3]\n" +
                  SERVER_EXTENSIONS.encode())
        return cert, key
    csr = directory / f"{name}.csr"
    run_quiet(["openssl", "req", *EC_KEY, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"])
    run_quiet(["openssl", "x509", "-req", "-in", csr, "-CA", ca[0], "-CAkey", ca[1],
               "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext])
    return cert, key


def make_pki(directory):
    """The benchmark's CA and server certificate, plus the two that must be refused."""
    ca = make_ca(directory, "ca")
    untrusted_ca = make_ca(directory, "untrusted-ca")
    return {
        "ca_cert": ca[0],
        "server": make_server_cert(directory, "server", ca),
        "unknown issuer": make_server_cert(directory, "unknown-issuer", untrusted_ca),
        "self-signed": make_server_cert(directory, "self-signed"),
    }


class SystemTrust:
    """Adds a CA to the system store for the life of the object (a context manager)."""

    def __init__(self, ca_cert):
        self.ca_cert = ca_cert
        self.installed = SYSTEM_CA_DIR / f"ferolan-bench-{os.getpid()}.crt"

    def __enter__(self):
        SYSTEM_CA_DIR.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.ca_cert, self.installed)
        run_quiet(["update-ca-certificates"])
        return self

    def __exit__(self, *exc):
        if self.installed.exists():
            self.installed.unlink()
            run_quiet(["update-ca-certificates", "--fresh"])
        return False


def clone_urls(n):
    return [f"https://github.com/ferolan-bench/repo-{i:05d}.git" for i in range(n)]


def migration_body(url, i):
    # The members and their order match what ferolan sends; the interval varies like its draw.
    name = url.rsplit("/", 1)[-1].replace(".git", "")
    return json.dumps({"repo_name": name, "wiki": True, "private": False,
                       "mirror_interval": f"{120 + i % 461}h0m0s", "mirror": True, "lfs": True,
                       "clone_addr": url}, separators=(",", ":"))


def curl_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_curl_config(path, base_url, urls):
    migrate = base_url + "/api/v1/repos/migrate"
    blocks = []
    for i, url in enumerate(urls):
        blocks.append("\n".join([
            f"url = {curl_quote(migrate)}",
            f"header = {curl_quote('Authorization: token ' + TOKEN)}",
            f"header = {curl_quote('Content-Type: application/json')}",
            f"data = {curl_quote(migration_body(url, i))}",
            'output = "/dev/null"',
        ]))
    path.write_text("\nnext\n".join(blocks) + "\n")


class FakeGitea:
    """One fake-gitea process: one per measured run, so its record covers that run only."""

    def __init__(self, binary, workdir, tls, threads, preload):
        self.port_file = workdir / "port"
        self.record_file = workdir / "record.json"
        for stale in (self.port_file, self.record_file):
            stale.unlink(missing_ok=True)
        command = [binary, "--port-file", self.port_file, "--record", self.record_file,
                   "--no-bodies", "--threads", str(threads)]
        if tls:
            command += ["--tls", str(tls[0]), str(tls[1])]
        env = dict(os.environ)
        if preload:
            env["LD_PRELOAD"] = str(Path(preload).resolve())
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, env=env)
        deadline = time.monotonic() + 10
        while not self.port_file.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.process.kill()
                raise RuntimeError("fake-gitea did not start")
            time.sleep(0.01)
        scheme = "https" if tls else "http"
        self.base_url = f"{scheme}://127.0.0.1:{self.port_file.read_text().strip()}"

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise RuntimeError("fake-gitea did not stop")
        return json.loads(self.record_file.read_text())

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def listen_overflows():
    """The kernel's count of connections dropped from full accept queues, machine-wide.

    A dropped SYN is sent again only after a second, which would dwarf the times measured here,
    so every run reports how many happened while it ran."""
    lines = Path("/proc/net/netstat").read_text().splitlines()
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            return int(dict(zip(names.split(), values.split()))["ListenOverflows"])
    return 0


def timed(command, workdir, stdout_path):
    """Runs `command`; returns (start epoch, CPU seconds, peak RSS KiB, exit status).

    The client runs under /usr/bin/time, whose %M is the client's own peak RSS (a child forked
    straight from Python would count Python's pages too). CPU comes from wait4() on time, to
    microseconds rather than time's hundredths of a second; it includes time's own start-up,
    under a millisecond."""
    time_file = workdir / "time.txt"
    with open(stdout_path, "wb") as out:
        started = time.time()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", time_file, *command],
                                   stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    rss = int(time_file.read_text().split()[-1])
    return started, usage.ru_utime + usage.ru_stime, rss, process.returncode


def measure(client, program, server_setup, workdir, tls, n, jobs):
    """One run of `program` (the client's command without its request arguments)."""
    urls = clone_urls(n)
    server = FakeGitea(server_setup["binary"], workdir, tls, server_setup["threads"],
                       server_setup["preload"])
    try:
        stdout_path = workdir / "client.out"
        if client == "curl":
            config = workdir / "curl.conf"
            write_curl_config(config, server.base_url, urls)
            # --silent does not silence the parallel progress meter of curl 7.88.
            command = [*program, "--no-progress-meter", "--parallel", "--parallel-max",
                       str(jobs), "--config", str(config)]
        else:
            # ferolan and the floor take the same arguments.
            listing = workdir / "urls.txt"
            listing.write_text("\n".join(urls) + "\n")
            command = [*program, "-t", TOKEN, "-l", server.base_url, "-j", str(jobs),
                       "-f", str(listing)]
        overflows_before = listen_overflows()
        started, cpu, rss, status = timed(command, workdir, stdout_path)
        overflows = listen_overflows() - overflows_before
        record = server.stop()
    finally:
        server.kill()
    # ferolan first asks whose token it holds (GET /api/v1/user); anything else is a migration.
    migrations = [r for r in record["requests"] if r["target"] != "/api/v1/user"]
    statuses = [r["status"] for r in migrations]
    if status != 0 or len(migrations) != n or statuses.count(201) != n:
        raise RuntimeError(f"{client}: exit {status}, {len(migrations)} migrations, "
                           f"{statuses.count(201)} created of {n}")
    if client.startswith("floor"):
        if not stdout_path.read_bytes().startswith(f"tls-floor: {n} created, 0 failed".encode()):
            raise RuntimeError(f"{client}: {stdout_path.read_text().strip()}")
    elif client != "curl":
        created = stdout_path.read_bytes().count(b"has been created")
        if created != n:
            raise RuntimeError(f"{client} logged {created} creations of {n}")
    return {
        "cpu_s": cpu,
        "cpu_ms_per_request": cpu * 1000 / n,
        "connections": len({r["remote_port"] for r in record["requests"]}),
        "resumed": sum(1 for r in record["requests"] if r["tls_resumed"]),
        "wall_s": record["last_reply_finished"] - record["first_arrival"],
        "rss_mib": rss / 1024,
        "startup_ms": (record["first_arrival"] - started) * 1000,
        "max_in_flight": record["max_in_flight"],
        "listen_overflows": overflows,
    }


def check_trust(clients, server_setup, workdir, pki, n):
    """How often each client opens the system CA bundle for n HTTPS requests (strace), and
    whether ferolan still refuses servers it cannot verify. Runs the cases side by side."""
    runs = []
    bundle = "/etc/ssl/certs/ca-certificates.crt"
    hashed = re.compile(r'"/etc/ssl/certs/[0-9a-f]{8}\.\d+"')
    for name, program in clients.items():
        if name.startswith("floor"):
            continue
        case_dir = workdir / f"trust-{name}"
        case_dir.mkdir()
        server = FakeGitea(server_setup["binary"], case_dir, pki["server"], 16,
                           server_setup["preload"])
        trace = case_dir / "trace"
        urls = clone_urls(n)
        if name == "curl":
            config = case_dir / "curl.conf"
            write_curl_config(config, server.base_url, urls)
            command = [*program, "--no-progress-meter", "--parallel", "--config", str(config)]
        else:
            command = [*program, "-t", TOKEN, "-l", server.base_url, "-f",
                       str(case_dir / "urls")]
            (case_dir / "urls").write_text("\n".join(urls) + "\n")
        command = ["strace", "-f", "-qq", "-e", "trace=openat", "-o", str(trace), *command]
        runs.append((f"{name}, {n} requests: CA bundle / hashed-directory files opened",
                     server, trace, None,
                     subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)))
    for case, title in (("self-signed", "ferolan refuses a self-signed server"),
                        ("unknown issuer", "ferolan refuses a server signed by an unknown CA")):
        case_dir = workdir / f"trust-{case.replace(' ', '-')}"
        case_dir.mkdir()
        server = FakeGitea(server_setup["binary"], case_dir, pki[case], 16,
                           server_setup["preload"])
        out = case_dir / "out"
        with open(out, "wb") as sink:
            process = subprocess.Popen([*clients["ferolan"], "-t", TOKEN, "-l", server.base_url,
                                        "-u", clone_urls(1)[0]], stdout=sink,
                                       stderr=subprocess.STDOUT)
        runs.append((title, server, None, out, process))
    verdicts = []
    for title, server, trace, out, process in runs:
        process.wait(timeout=120)
        record = server.stop()
        if trace is not None:
            opened = [line for line in trace.read_text().splitlines() if "ENOENT" not in line]
            bundle_opens = sum(1 for line in opened if f'"{bundle}"' in line)
            hashed_opens = sum(1 for line in opened if hashed.search(line))
            verdicts.append((title, f"{bundle_opens} / {hashed_opens}"))
        else:
            # Said on standard error when the lookup of the token's user is refused first.
            refused = (b"SSL certificate problem" in out.read_bytes() and
                       record["request_count"] == 0)
            verdicts.append((title, "yes" if refused else "NO"))
    return verdicts


def print_trust(verdicts):
    print("\n### Trust store\n\n| check | result |\n|---|---|")
    for title, result in verdicts:
        print(f"| {title} | {result} |")


def median_of(samples, key):
    return statistics.median(s[key] for s in samples)


def ratio(a, b):
    return f"{a / b:.2f}" if b > 0 else "-"


REFERENCES = ("floor", "floor-resumed", "curl")


def print_tables(results, clients, schemes, sizes, runs, jobs):
    metrics = [("cpu_s", "CPU s", "{:.3f}"), ("cpu_ms_per_request", "CPU ms/request", "{:.3f}"),
               ("wall_s", "wall s", "{:.3f}"), ("rss_mib", "peak RSS MiB", "{:.1f}"),
               ("startup_ms", "start ms", "{:.1f}"), ("connections", "connections", "{:.0f}"),
               ("resumed", "resumed", "{:.0f}")]
    for scheme in schemes:
        present = [c for c in clients if (scheme, sizes[0], c) in results]
        print(f"\n### {scheme.upper()}, {jobs} in flight, median of {runs} run(s)\n")
        print("| N | client | " + " | ".join(title for _, title, _ in metrics) + " |")
        print("|" + "---|" * (len(metrics) + 2))
        for n in sizes:
            for c in present:
                row = [f"{n:,}", c] + [fmt.format(median_of(results[(scheme, n, c)], key))
                                       for key, _, fmt in metrics]
                print("| " + " | ".join(row) + " |")
        measured = [c for c in present if c not in REFERENCES]
        print("\n| N | ratio | CPU | wall | peak RSS | start |\n|---|---|---|---|---|---|")
        for n in sizes:
            for c in measured:
                for ref in (r for r in REFERENCES if r in present):
                    row = [f"{n:,}", f"{c}/{ref}"]
                    for key in ("cpu_s", "wall_s", "rss_mib", "startup_ms"):
                        row.append(ratio(median_of(results[(scheme, n, c)], key),
                                         median_of(results[(scheme, n, ref)], key)))
                    print("| " + " | ".join(row) + " |")
        peak = max(s["max_in_flight"] for c in present for n in sizes
                   for s in results[(scheme, n, c)])
        overflows = sum(s["listen_overflows"] for c in present for n in sizes
                        for s in results[(scheme, n, c)])
        print(f"\nMost requests in flight at the server in any run: {peak}. Connections dropped "
              f"from a full accept queue during these runs (machine-wide): {overflows}.")


def print_targets(results, n, jobs):
    def median(scheme, client, key):
        samples = results.get((scheme, n, client))
        return median_of(samples, key) if samples else None

    def quotient(a, b):
        return a / b if a is not None and b else None

    checks = [
        ("CPU per request <= 1.2x the floor's (full handshakes)",
         quotient(median("https", "ferolan", "cpu_s"), median("https", "floor", "cpu_s")), 1.2),
        ("start to first request <= 2x ferolan's over HTTP",
         quotient(median("https", "ferolan", "startup_ms"),
                  median("http", "ferolan", "startup_ms")), 2.0),
        ("CPU time <= 1/10 of curl's",
         quotient(median("https", "ferolan", "cpu_s"), median("https", "curl", "cpu_s")), 0.1),
        ("wall time <= 1.1x curl's",
         quotient(median("https", "ferolan", "wall_s"), median("https", "curl", "wall_s")), 1.1),
        ("peak RSS <= 2x curl's",
         quotient(median("https", "ferolan", "rss_mib"), median("https", "curl", "rss_mib")), 2.0),
        ("start to first request < 10 ms", median("https", "ferolan", "startup_ms"), 10.0),
    ]
    checks = [c for c in checks if c[1] is not None]
    if not checks:
        return
    print(f"\n### Targets (HTTPS, N = {n:,}, {jobs} in flight)\n")
    print("| target | measured | met |\n|---|---|---|")
    for title, value, limit in checks:
        print(f"| {title} | {value:.3f} | {'yes' if value <= limit else 'NO'} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="N = 100 and 1,000, one run (under a minute)")
    parser.add_argument("--sizes", type=lambda s: [int(x) for x in s.split(",")],
                        default=[1000, 10000], help="comma-separated N values")
    parser.add_argument("--runs", type=int, default=5, help="runs per case; medians are shown")
    parser.add_argument("--jobs", type=int, default=10, help="requests in flight (J)")
    parser.add_argument("--schemes", default="http,https", help="http, https or both")
    parser.add_argument("--server-threads", type=int, default=64,
                        help="fake-gitea handler threads")
    parser.add_argument("--ferolan", default=str(REPO / "build-bench" / "ferolan"))
    parser.add_argument("--floor", default=str(REPO / "build-bench" / "tls-floor"),
                        help="the floor client (bench/tls_floor.cpp)")
    parser.add_argument("--fake-gitea",
                        default=str(REPO / "build-bench" / "tests" / "support" / "fake-gitea"))
    parser.add_argument("--server-preload", metavar="LIB",
                        help="LD_PRELOAD for fake-gitea (bench/listen_backlog_shim.cpp)")
    parser.add_argument("--curl", default=shutil.which("curl") or "curl")
    parser.add_argument("--baseline", metavar="PATH",
                        help="another ferolan binary to measure alongside (e.g. an older build)")
    parser.add_argument("--baseline-preload", metavar="LIB",
                        help="LD_PRELOAD for the baseline, which is then --ferolan unless "
                             "--baseline is given (bench/unshared_trust_store_shim.cpp)")
    parser.add_argument("--check-trust", action=argparse.BooleanOptionalAction, default=None,
                        help="count CA bundle loads and check refusals (default: unless --quick)")
    parser.add_argument("--json", metavar="PATH", help="also write every sample to PATH")
    args = parser.parse_args()
    if args.quick:
        args.sizes, args.runs = [100, 1000], 1
    if args.check_trust is None:
        args.check_trust = not args.quick

    schemes = [s for s in args.schemes.split(",") if s]
    if "https" in schemes and os.geteuid() != 0:
        log("not root: cannot add the test CA to the system store, measuring HTTP only")
        schemes = [s for s in schemes if s != "https"]
    clients = {"ferolan": [args.ferolan]}
    if args.baseline_preload:
        # env execs the client, so time and strace measure it and not the preload's set-up.
        clients["baseline"] = ["env", f"LD_PRELOAD={Path(args.baseline_preload).resolve()}",
                               args.baseline or args.ferolan]
    elif args.baseline:
        clients["baseline"] = [args.baseline]
    clients.update({"floor": [args.floor], "floor-resumed": [args.floor, "--resume"],
                    "curl": [args.curl]})
    for path in [args.ferolan, args.baseline or args.ferolan, args.floor, args.curl,
                 args.fake_gitea, args.baseline_preload or args.ferolan]:
        if not (Path(path).is_file() or shutil.which(path)):
            sys.exit(f"compare: {path} not found (build with bench/compare.sh, or pass a path)")

    # A signal ends the run through the normal unwinding, so the CA leaves the system store.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(130))

    server = {"binary": args.fake_gitea, "threads": args.server_threads,
              "preload": args.server_preload}
    results = {}
    trust_verdicts = []
    with tempfile.TemporaryDirectory(prefix="ferolan-bench-") as tmp:
        workdir = Path(tmp)
        pki = make_pki(workdir)
        trust = SystemTrust(pki["ca_cert"]) if "https" in schemes else None
        try:
            if trust:
                trust.__enter__()
            for scheme in schemes:
                tls = pki["server"] if scheme == "https" else None
                for n in args.sizes:
                    for run in range(args.runs):
                        # Alternating the order keeps warm caches from favouring one client.
                        # Resuming sessions means nothing without TLS.
                        present = [c for c in clients
                                   if scheme == "https" or c != "floor-resumed"]
                        order = present if run % 2 == 0 else list(reversed(present))
                        for client in order:
                            sample = measure(client, clients[client], server, workdir, tls, n,
                                             args.jobs)
                            results.setdefault((scheme, n, client), []).append(sample)
                            log(f"{scheme} N={n} run {run + 1}/{args.runs} {client}: "
                                f"cpu {sample['cpu_s']:.3f} s, wall {sample['wall_s']:.3f} s, "
                                f"rss {sample['rss_mib']:.1f} MiB, "
                                f"start {sample['startup_ms']:.1f} ms, "
                                f"connections {sample['connections']}, "
                                f"resumed {sample['resumed']}, "
                                f"accept-queue drops {sample['listen_overflows']}")
            if trust and args.check_trust:
                trust_verdicts = check_trust(clients, server, workdir, pki, 100)
        finally:
            if trust:
                trust.__exit__(None, None, None)

    print_tables(results, list(clients), schemes, args.sizes, args.runs, args.jobs)
    print_targets(results, 1000, args.jobs)
    if trust_verdicts:
        print_trust(trust_verdicts)
    if args.json:
        Path(args.json).write_text(json.dumps(
            [{"scheme": s, "n": n, "client": c, "samples": v}
             for (s, n, c), v in results.items()], indent=1) + "\n")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
