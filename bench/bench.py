#!/usr/bin/env python3
"""Probe plus download: zevadaz-idero against the curl command line.

Serves a package over TLS from a local nginx on 127.0.0.1:39219 (certificate
made for the run) and runs, in turn, the real zevadaz-idero binary (probe,
download and the package's SHA-256, then a stand-in sudo that ends the run),
curl doing the same HEAD and GET on one connection, and the job a careful
script does, curl then sha256sum of the file. Prints medians of wall time,
CPU time (user + system) and peak memory, their ratios, the TLS handshakes
(nginx connections) of each run, and whether the targets are met.

A size written SIZE@MBIT is served at that line speed (nginx's limit_rate),
where both tools wait for the network.

    bench.py BINARY MEASURE [--runs N] [--sizes 1,48@100,64,512] [--instructions MIB]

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
    {limit}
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
    parser.add_argument("--sizes", default="1,48@100,64,512")
    parser.add_argument("--instructions", type=int, default=64, metavar="MIB",
                        help="also count user-space instructions under callgrind at this size (0: no)")
    args = parser.parse_args()
    # (MiB, Mbit/s or 0 for the loopback's own speed), as given.
    sizes = [(int(s.split("@")[0]), int(s.split("@")[1]) if "@" in s else 0) for s in args.sizes.split(",")]
    ca_path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.binary))), "bench-ca.pem")

    # Memory-backed files when there is room: writing the package to a disk
    # makes the times of both tools vary far more than they differ.
    base = None
    largest = max(size for size, _ in sizes)
    if os.path.isdir("/dev/shm") and shutil.disk_usage("/dev/shm").free > (3 * largest + 256) * MIB:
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
        def configure(mbit):
            limit = "limit_rate %dk;" % (mbit * 1000 // 8) if mbit else ""
            with open(work + "/nginx.conf", "w") as f:
                f.write(NGINX_CONF.format(work=work, port=PORT, user="user root;" if os.geteuid() == 0 else "",
                                          limit=limit))
        configure(0)
        nginx = subprocess.Popen(["nginx", "-e", work + "/nginx-error.log", "-c", work + "/nginx.conf",
                                  "-g", "daemon off;"], stderr=subprocess.DEVNULL)
        speed = 0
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
        # The same, then the digest of the file, as a careful script takes it.
        digest = "sha256sum" if shutil.which("sha256sum") else "shasum -a 256"  # macOS before 14: shasum
        curl_sum = ["sh", "-c", '"$@" && %s "$0" > /dev/null' % digest, dest] + curl
        log = work + "/access.log"
        results = {}
        for size, mbit in sizes:
            if mbit != speed:
                configure(mbit)
                subprocess.run(["nginx", "-e", work + "/nginx-error.log", "-c", work + "/nginx.conf", "-s", "reload"],
                               check=True, stderr=subprocess.DEVNULL)
                time.sleep(1)  # the old worker finishes, the new one serves
                speed = mbit
            package = work + "/www" + PACKAGE_PATH
            with open(package, "wb") as f:
                block = os.urandom(MIB)
                for _ in range(size):
                    f.write(block)
            # One discarded pair first: the first reads of a new package are slower.
            for i in range(-1, args.runs):
                tools = ("zevadaz", "curl", "curl+sha256sum")
                order = tools[i % 3:] + tools[:i % 3]  # each tool first in turn
                for tool in order:
                    offset = os.path.getsize(log) if os.path.exists(log) else 0
                    if tool == "zevadaz":
                        status, err, m = run_measured(args.measure, [args.binary], ours_env, work + "/report")
                        got = [os.path.join(work, "tmp", d, "tailscale.pkg") for d in os.listdir(work + "/tmp")]
                        ok = status == 1 and err == "" and len(got) == 1 and os.path.getsize(got[0]) == size * MIB
                        for d in os.listdir(work + "/tmp"):
                            shutil.rmtree(os.path.join(work, "tmp", d))
                    else:
                        argv = curl if tool == "curl" else curl_sum
                        status, err, m = run_measured(args.measure, argv, env, work + "/report")
                        ok = status == 0 and os.path.getsize(dest) == size * MIB
                        os.remove(dest)
                    if not ok:
                        sys.exit("%s run failed (status %d): %s" % (tool, status, err))
                    time.sleep(0.05)  # let nginx write its log line
                    m["handshakes"], m["requests"] = connections_since(log, offset)
                    if i >= 0:
                        results.setdefault((size, mbit, tool), []).append(m)
            os.remove(package)
        report(results, sizes, args.runs)
        if args.instructions and shutil.which("valgrind"):
            count_instructions(args, work, curl, ours_env, env, dest)
        if os.environ.get("BENCH_RAW"):
            for (size, mbit, tool), runs in sorted(results.items()):
                print(size, mbit, tool, " ".join("%.3f/%.3f" % (m["wall"], m["cpu"]) for m in runs), file=sys.stderr)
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
    med = lambda size, tool, key: statistics.median(m[key] for m in results[size + (tool,)])
    name = lambda size: "%d MiB" % size[0] + (" at %d Mbit/s" % size[1] if size[1] else "")
    print("Medians of %d runs each: zevadaz-idero (probe, download and SHA-256), curl alone (HEAD + GET), and "
          "curl then sha256sum of the file:" % runs)
    print()
    print("| package | wall ours | wall curl | wall curl + sha256sum | ratio to curl | CPU ours | CPU curl | "
          "CPU curl + sha256sum | peak memory ours | peak memory curl | handshakes ours / curl |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    verdicts = []
    for size in sizes:
        w = [med(size, tool, "wall") for tool in ("zevadaz", "curl", "curl+sha256sum")]
        c = [med(size, tool, "cpu") for tool in ("zevadaz", "curl", "curl+sha256sum")]
        r = (med(size, "zevadaz", "rss"), med(size, "curl", "rss"))
        h = (max(m["handshakes"] for m in results[size + ("zevadaz",)]),
             max(m["handshakes"] for m in results[size + ("curl",)]))
        print("| %s | %.3f s | %.3f s | %.3f s | %.2f | %.3f s | %.3f s | %.3f s | %.1f MiB | %.1f MiB | %d / %d |" % (
            name(size), w[0], w[1], w[2], w[0] / w[1], c[0], c[1], c[2], r[0] / MIB, r[1] / MIB, h[0], h[1]))
        if size[1]:
            verdicts.append(("%s: wall %.2f x curl alone, target at most 1.03" % (name(size), w[0] / w[1]),
                             w[0] <= 1.03 * w[1]))
        elif size[0] >= 64:
            verdicts.append(("%s: wall %.2f x curl alone, target at most 1.35" % (name(size), w[0] / w[1]),
                             w[0] <= 1.35 * w[1]))
            verdicts.append(("%s: CPU %.3f s, target at most curl's plus sha256sum's, %.3f s" % (name(size), c[0], c[2]),
                             c[0] <= c[2]))
    loopback = [size for size in sizes if not size[1]]
    if len(loopback) > 1:
        grow = med(loopback[-1], "zevadaz", "rss") - med(loopback[0], "zevadaz", "rss")
        print()
        print("Peak memory of zevadaz-idero changes by %+.2f MiB from %s to %s." % (
            grow / MIB, name(loopback[0]), name(loopback[-1])))
    if verdicts:
        print()
        for text, met in verdicts:
            print("- %s: %s" % (text, "met" if met else "NOT met"))
        print("Targets: %s." % ("all met" if all(met for _, met in verdicts) else "not all met"))
    print("Requests per zevadaz-idero run: %s" % " ".join(results[sizes[0] + ("zevadaz",)][0]["requests"]))
    print("Files written under %s." % os.path.dirname(WORK[0]))


if __name__ == "__main__":
    main()
