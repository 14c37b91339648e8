#!/usr/bin/env python3
"""Probe plus download: zevadaz-idero against the curl command line.

Serves a package over TLS from a local nginx on 127.0.0.1:39219 (certificate
made for the run) and runs, alternating, the real zevadaz-idero binary
(probe, download, then a stand-in sudo that ends the run) and curl doing the
same HEAD and GET on one connection. Prints medians of wall time, CPU time
(user + system) and peak memory, their ratios, and the TLS handshakes (nginx
connections) of each run.

    bench.py BINARY MEASURE [--runs N] [--sizes 1,64,512] [--instructions MIB]

BENCH_RAW=1 in the environment also prints every run's wall and CPU times.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PORT = 39219
URL = "https://127.0.0.1:%d" % PORT
PACKAGE_PATH = "/stable/tailscale-latest.pkg"
MIB = 1 << 20
WORK = []

NGINX_CONF = """
{user}
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  log_format bench '$connection $connection_requests $request_method $uri $status $bytes_sent';
  access_log {work}/access.log bench;
  client_body_temp_path {work}/nginx-body;
  default_type application/octet-stream;
  keepalive_timeout 65;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {work}/certs/server.pem;
    ssl_certificate_key {work}/certs/server.key;
    root {work}/www;
  }}
}}
"""

SPCTL = """#!/bin/sh
echo "origin=Developer ID Installer: Tailscale Inc. (W5364U7YZB)" >&2
"""
# The installer is where the measured part ends: the run ends right after.
SUDO = """#!/bin/sh
exit 1
"""
# An administrator's account, on a Mac whose settings name no proxy.
ID = """#!/bin/sh
echo staff everyone admin
"""
SCUTIL = """#!/bin/sh
printf '<dictionary> {\\n  HTTPSEnable : 0\\n}\\n'
"""


def run_measured(measure, argv, env, report):
    proc = subprocess.run([measure, report] + argv, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(report) as f:
        wall, cpu, peak = f.read().split()
    return proc.returncode, proc.stderr.decode(errors="replace"), {
        "wall": float(wall), "cpu": float(cpu), "rss": int(peak)}


def connections_since(log, offset):
    with open(log) as f:
        f.seek(offset)
        lines = [l.split() for l in f.read().splitlines() if l.strip()]
    return len({l[0] for l in lines}), [l[2] for l in lines]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("measure")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--sizes", default="1,64,512")
    parser.add_argument("--instructions", type=int, default=64, metavar="MIB",
                        help="also count user-space instructions under callgrind at this size (0: no)")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    ca_path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.binary))), "bench-ca.pem")

    # Memory-backed files when there is room: writing the package to a disk
    # makes the times of both tools vary far more than they differ.
    base = None
    if os.path.isdir("/dev/shm") and shutil.disk_usage("/dev/shm").free > (3 * max(sizes) + 256) * MIB:
        base = "/dev/shm"
    work = tempfile.mkdtemp(prefix="zevadaz-bench.", dir=base)
    WORK.append(work)
    nginx = None
    try:
        subprocess.run(["sh", os.path.join(ROOT, "tests", "make-test-certs.sh"), work + "/certs"], check=True,
                       stdout=subprocess.DEVNULL)
        shutil.copy(work + "/certs/ca.pem", ca_path)
        for d in ("www/stable", "bin", "tmp", "nginx-body"):
            os.makedirs(os.path.join(work, d))
        with open(work + "/nginx.conf", "w") as f:
            f.write(NGINX_CONF.format(work=work, port=PORT, user="user root;" if os.geteuid() == 0 else ""))
        nginx = subprocess.Popen(["nginx", "-e", work + "/nginx-error.log", "-c", work + "/nginx.conf",
                                  "-g", "daemon off;"], stderr=subprocess.DEVNULL)
        for name, text in (("spctl", SPCTL), ("sudo", SUDO), ("id", ID), ("scutil", SCUTIL)):
            path = os.path.join(work, "bin", name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        for _ in range(100):
            if subprocess.run(["curl", "-s", "-o", "/dev/null", "--cacert", ca_path, URL + "/"]).returncode == 0:
                break
            time.sleep(0.1)
        else:
            sys.exit("nginx did not start: " + open(work + "/nginx-error.log").read())

        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        # The run's record goes into the benchmark's own home, not the user's.
        os.makedirs(work + "/home", exist_ok=True)
        ours_env = dict(env, PATH=work + "/bin:/usr/bin:/bin", TMPDIR=work + "/tmp", HOME=work + "/home")
        dest = work + "/curl.pkg"
        curl = ["curl", "-sS", "--cacert", ca_path, "--head", "-o", "/dev/null", URL + "/",
                "--next", "-sS", "--cacert", ca_path, "--compressed", "-o", dest, URL + PACKAGE_PATH]
        log = work + "/access.log"
        results = {}
        for size in sizes:
            package = work + "/www" + PACKAGE_PATH
            with open(package, "wb") as f:
                block = os.urandom(MIB)
                for _ in range(size):
                    f.write(block)
            # One discarded pair first: the first reads of a new package are slower.
            for i in range(-1, args.runs):
                order = ("zevadaz", "curl") if i % 2 == 0 else ("curl", "zevadaz")
                for tool in order:
                    offset = os.path.getsize(log) if os.path.exists(log) else 0
                    if tool == "zevadaz":
                        status, err, m = run_measured(args.measure, [args.binary], ours_env, work + "/report")
                        got = [os.path.join(work, "tmp", d, "tailscale.pkg") for d in os.listdir(work + "/tmp")]
                        ok = status == 1 and err == "" and len(got) == 1 and os.path.getsize(got[0]) == size * MIB
                        for d in os.listdir(work + "/tmp"):
                            shutil.rmtree(os.path.join(work, "tmp", d))
                    else:
                        status, err, m = run_measured(args.measure, curl, env, work + "/report")
                        ok = status == 0 and os.path.getsize(dest) == size * MIB
                        os.remove(dest)
                    if not ok:
                        sys.exit("%s run failed (status %d): %s" % (tool, status, err))
                    time.sleep(0.05)  # let nginx write its log line
                    m["handshakes"], m["requests"] = connections_since(log, offset)
                    if i >= 0:
                        results.setdefault((size, tool), []).append(m)
            os.remove(package)
        report(results, sizes, args.runs)
        if args.instructions and shutil.which("valgrind"):
            count_instructions(args, work, curl, ours_env, env, dest)
        if os.environ.get("BENCH_RAW"):
            for (size, tool), runs in sorted(results.items()):
                print(size, tool, " ".join("%.3f/%.3f" % (m["wall"], m["cpu"]) for m in runs), file=sys.stderr)
    finally:
        if nginx:
            nginx.send_signal(signal.SIGQUIT)
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)
        if os.path.exists(ca_path):
            os.remove(ca_path)


def count_instructions(args, work, curl, ours_env, env, dest):
    """Instructions executed in user space: repeatable where times are not."""
    package = work + "/www" + PACKAGE_PATH
    with open(package, "wb") as f:
        f.write(os.urandom(MIB) * args.instructions)
    counts = {}
    for tool, argv, tool_env in (("zevadaz-idero", [args.binary], ours_env), ("curl", curl, env)):
        log = work + "/callgrind.log"
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", "--log-file=" + log] + argv,
                       env=tool_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(log) as f:
            counts[tool] = int([l for l in f if "Collected :" in l][0].split(":")[-1])
        for d in os.listdir(work + "/tmp"):
            shutil.rmtree(os.path.join(work, "tmp", d))
        if os.path.exists(dest):
            os.remove(dest)
    os.remove(package)
    print()
    print("User-space instructions at %d MiB (callgrind): zevadaz-idero %.1f M, curl %.1f M, ratio %.3f." % (
        args.instructions, counts["zevadaz-idero"] / 1e6, counts["curl"] / 1e6, counts["zevadaz-idero"] / counts["curl"]))


def report(results, sizes, runs):
    med = lambda size, tool, key: statistics.median(m[key] for m in results[(size, tool)])
    print("Medians of %d runs each, zevadaz-idero (probe + download) against curl (HEAD + GET):" % runs)
    print()
    print("| package | wall ours | wall curl | ratio | CPU ours | CPU curl | ratio | peak memory ours | peak memory curl | handshakes ours / curl |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for size in sizes:
        w = (med(size, "zevadaz", "wall"), med(size, "curl", "wall"))
        c = (med(size, "zevadaz", "cpu"), med(size, "curl", "cpu"))
        r = (med(size, "zevadaz", "rss"), med(size, "curl", "rss"))
        h = (max(m["handshakes"] for m in results[(size, "zevadaz")]),
             max(m["handshakes"] for m in results[(size, "curl")]))
        print("| %d MiB | %.3f s | %.3f s | %.2f | %.3f s | %.3f s | %.2f | %.1f MiB | %.1f MiB | %d / %d |" % (
            size, w[0], w[1], w[0] / w[1], c[0], c[1], c[0] / c[1], r[0] / MIB, r[1] / MIB, h[0], h[1]))
    if len(sizes) > 1:
        grow = med(sizes[-1], "zevadaz", "rss") - med(sizes[0], "zevadaz", "rss")
        print()
        print("Peak memory of zevadaz-idero grows by %.2f MiB from %d MiB to %d MiB." % (grow / MIB, sizes[0], sizes[-1]))
    print("Requests per zevadaz-idero run: %s" % " ".join(results[(sizes[0], "zevadaz")][0]["requests"]))
    print("Files written under %s." % os.path.dirname(WORK[0]))


if __name__ == "__main__":
    main()
