#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The server's own CPU time for each GiB it receives: user + system seconds of the server process
(all its threads) while curl uploads a file of random bytes in active mode, median of rounds.

Servers are started and their CPU time counted as bench/run.sh does (servers.py): in a cpuacct
cgroup of their own where the system lets us make one, otherwise from /proc. --binary given more than once compares builds, and --vsftpd adds vsftpd: each round then
uploads to every server in turn, so that the machine's load falls on all of them alike. With
--perf FILE the last round of each server is recorded by perf (cpu-clock, call graphs) into
FILE.<server's name>.

    bench/cpu_probe.py [--binary build/Release/bin/kestruneftp] [--rounds 3] [--mib 1024]
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import servers as peers

HERE = os.path.dirname(os.path.abspath(__file__))


def make_source(path, mib):
    if os.path.exists(path) and os.path.getsize(path) == mib << 20:
        return
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))


def upload_round(server, source, name, perf_out=None):
    """One upload: (CPU seconds per GiB, MiB/s)."""
    target = os.path.join(server.folder, name)
    gib = os.path.getsize(source) / (1 << 30)
    perf = None
    if perf_out:
        perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-g", "-p", str(server.pid),
                                 "-o", perf_out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    server.settle()
    before, started = server.cpu_seconds(), time.monotonic()
    subprocess.run(server.upload_command(source, name), check=True)
    elapsed, cpu = time.monotonic() - started, server.cpu_seconds() - before
    if perf:
        perf.send_signal(signal.SIGINT)
        perf.wait()
    if os.path.getsize(target) != os.path.getsize(source):
        raise RuntimeError(f"{target}: {os.path.getsize(target)} bytes stored")
    os.remove(target)
    return cpu / gib, gib * 1024 / elapsed


def measure(servers, source, rounds, warmup, perf_out):
    """Each round uploads once to every server in turn, so that a change in the machine's load
    falls on all of them alike. Returns {name: ([s/GiB], [MiB/s])} and how CPU time was counted."""
    results = {server.name: ([], []) for server in servers}
    try:
        for server in servers:
            server.start()
        for i in range(warmup + rounds):
            for server in servers:
                record = None
                if perf_out and i == warmup + rounds - 1:
                    record = perf_out + "." + re.sub(r"[^\w.-]+", "_", server.name)
                per_gib, speed = upload_round(server, source, f"probe-{i}.bin", record)
                label = f"round {i - warmup + 1}" if i >= warmup else "warm-up"
                print(f"  {server.name} {label}: {per_gib:.3f} s/GiB, {speed:.0f} MiB/s", flush=True)
                if i >= warmup:
                    results[server.name][0].append(per_gib)
                    results[server.name][1].append(speed)
        how = servers[0].cpu.method if servers else ""
    finally:
        for server in servers:
            server.stop()
    return results, how


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", action="append",
                        help="a kestruneftp to measure; give it again to compare builds round by round "
                             "(default: build/Release/bin/kestruneftp)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=1, help="rounds run first and not counted")
    parser.add_argument("--mib", type=int, default=1024, help="size of the uploaded file")
    parser.add_argument("--workdir", help="kept afterwards (default: a temporary folder)")
    parser.add_argument("--source", help="the file to upload (default: random bytes made in workdir)")
    parser.add_argument("--vsftpd", action="store_true", help="measure vsftpd as well")
    parser.add_argument("--perf", metavar="FILE", help="record the last round with perf")
    args = parser.parse_args()

    workdir = args.workdir or tempfile.mkdtemp(prefix="kestrune-cpu-probe-")
    os.makedirs(workdir, exist_ok=True)
    os.chmod(workdir, 0o755)
    try:
        source = args.source or os.path.join(workdir, "source.bin")
        if not args.source:
            make_source(source, args.mib)
        binaries = args.binary or [os.path.join(HERE, "..", "build", "Release", "bin", "kestruneftp")]
        tls_pair = peers.make_tls_pair(workdir)
        servers = []
        for i, binary in enumerate(binaries):
            server = peers.Kestrune(os.path.join(workdir, f"kestrune-{i}"), os.path.abspath(binary), tls_pair)
            if len(binaries) > 1:
                server.name = f"KestruneFTP {binary}"
            servers.append(server)
        if args.vsftpd:
            servers.append(peers.Vsftpd(os.path.join(workdir, "vsftpd"), tls_pair))
        print("load before: %.2f %.2f %.2f" % os.getloadavg())
        results, how = measure(servers, source, args.rounds, args.warmup, args.perf)
        print("load after: %.2f %.2f %.2f" % os.getloadavg())
        for name, (per_gib, speeds) in results.items():
            spread = (max(per_gib) - min(per_gib)) / statistics.median(per_gib) * 100
            print(f"{name}: {statistics.median(per_gib):.3f} s/GiB CPU (median of {len(per_gib)}, "
                  f"lowest {min(per_gib):.3f}, spread {spread:.1f} %, {how}), "
                  f"{statistics.median(speeds):.0f} MiB/s")
    finally:
        if not args.workdir:
            shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
