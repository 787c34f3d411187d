#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Many clients uploading at once to one or more builds, round by round, for profiling: the
aggregate MB/s, the server's CPU seconds per GiB, and optionally a perf recording of the last
round (on-CPU call graphs, and with --off-cpu the scheduler's switches, to see where threads wait).

Servers are started as bench/run.sh starts them (servers.py). --binary may name kestruneftp (run
with --headless) or kestruneftpd; given more than once, each round uploads to every build in turn
so that the machine's load falls on all of them alike. --no-fsync runs each under eatmydata too.

    bench/crowd_probe.py --binary build/Release/bin/kestruneftp --binary build/Release/bin/kestruneftpd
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

import bench
import servers as peers

HERE = os.path.dirname(os.path.abspath(__file__))


class ProbeSettings:
    def __init__(self, clients, mib, timeout):
        self.crowd_clients = clients
        self.crowd_size = mib * bench.MIB
        self.crowd_timeout = timeout


def make_server(binary, workdir, tls_pair, index, no_fsync, glib=False):
    binary = os.path.abspath(binary)
    cls = peers.KestruneNoSync if no_fsync else peers.Kestrune
    server = cls(os.path.join(workdir, f"server-{index}"), binary, tls_pair)
    if glib:
        # Set but empty, Qt's variable leaves the GLib event loop on, which kestruneftpd turns off.
        server.wrapper = ["env", "QT_NO_GLIB=", *server.wrapper]
    if os.path.basename(binary) == "kestruneftpd":
        server.mode = []
    # Two builds of one program are told apart by their folders.
    server.name = (os.path.join(os.path.basename(os.path.dirname(binary)), os.path.basename(binary))
                   + (" no fsync" if no_fsync else "") + (" glib" if glib else ""))
    return server


def record(server, out, off_cpu):
    events = ["-e", "sched:sched_switch", "-e", "cpu-clock"] if off_cpu else ["-e", "cpu-clock"]
    perf = subprocess.Popen(["perf", "record", "-q", *events, "-g", "-p", str(server.pid), "-o", out],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return perf


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", action="append", required=True)
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--mib", type=int, default=256, help="size of each client's upload")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--no-fsync", action="store_true", help="also each build under eatmydata")
    parser.add_argument("--glib", action="store_true",
                        help="also each build with Qt's GLib event loop (kestruneftpd turns it off)")
    parser.add_argument("--perf", metavar="PREFIX", help="record the last round of each server")
    parser.add_argument("--off-cpu", action="store_true", help="with --perf: the scheduler's switches too")
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="kestrune-crowd-probe-", dir=os.path.join(HERE, "work")
                               if os.path.isdir(os.path.join(HERE, "work")) else None)
    os.chmod(workdir, 0o755)
    settings = ProbeSettings(args.clients, args.mib, 600)
    servers = []
    results = {}
    try:
        source = os.path.join(workdir, "crowd.bin")
        source_sha = bench.make_source(source, settings.crowd_size)
        tls_pair = peers.make_tls_pair(workdir)
        for i, binary in enumerate(args.binary):
            servers.append(make_server(binary, workdir, tls_pair, len(servers), False))
            if args.no_fsync:
                servers.append(make_server(binary, workdir, tls_pair, len(servers), True))
            if args.glib:
                servers.append(make_server(binary, workdir, tls_pair, len(servers), False, True))
        for server in servers:
            server.start()
        print("load before: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
        gib = args.clients * settings.crowd_size / (1 << 30)
        for r in range(args.rounds):
            for server in bench.rotated(servers, r):
                perf = None
                if args.perf and r == args.rounds - 1:
                    slug = re.sub(r"[^\w.-]+", "_", server.name)
                    perf = record(server, f"{args.perf}.{slug}", args.off_cpu)
                server.settle()
                before = server.cpu_seconds()
                speed, peak, failed = bench.crowd_round(server, source, source_sha, settings, f"r{r}_")
                cpu = (server.cpu_seconds() - before) / gib
                if perf:
                    perf.send_signal(signal.SIGINT)
                    perf.wait()
                results.setdefault(server.name, []).append((speed, cpu))
                print(f"  round {r + 1} {server.name:<28} {speed:6.0f} MB/s  cpu {cpu:.3f} s/GiB  "
                      f"peak {peak / 1024:.1f} MB" + (f"  {failed} failed" if failed else ""),
                      flush=True)
        print("load after: %.2f %.2f %.2f" % os.getloadavg())
        for name, rows in results.items():
            print(f"{name}: {statistics.median(s for s, _ in rows):.0f} MB/s, "
                  f"{statistics.median(c for _, c in rows):.3f} s/GiB CPU (median of {len(rows)})")
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
