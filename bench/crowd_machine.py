#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The whole machine's CPU per GiB while many clients upload at once: the server's own time, and
also what the kernel spends for it elsewhere (the flusher threads that write its files out, the
softirqs that carry the loopback's packets, curl on the other end), sampled by `perf record -a`
and told apart by thread.

CPU seconds come from cpu-clock samples, so processes that are not part of the upload (other
builds on a shared machine) are counted apart and left out of the total. On loopback the
receiving side's packet work mostly runs as a softirq on the sender's CPU, so it shows under
curl. Each round uploads to every server in turn, so that the machine's load falls on all of
them alike.

    bench/crowd_machine.py --binary build/Release/bin/kestruneftpd --vsftpd --durable
"""
import argparse
import collections
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import bench
import crowd_probe
import servers as peers

HERE = os.path.dirname(os.path.abspath(__file__))
FREQUENCY = 499  # samples per second and CPU: enough for shares of a percent over a round

# Threads that work for whichever server is being measured, by their names: the unbound kworkers
# are where the flushers write dirty pages out.
SHARED_KERNEL = [("flusher", r"^kworker/u\d+:"), ("kworker", r"^kworker/"),
                 ("softirq", r"^ksoftirqd/"), ("curl", r"^curl$")]


def classify(comm, pid, server_pids):
    if pid in server_pids:
        return "server"
    if pid == 0:
        return "idle"
    for name, pattern in SHARED_KERNEL:
        if re.match(pattern, comm):
            return name
    return "other"


def record(out, graph):
    argv = ["perf", "record", "-q", "-a", "-F", str(FREQUENCY), "-e", "cpu-clock",
            *(["-g"] if graph else []), "-o", out]
    perf = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return perf


def seconds_by_class(data, server_pids):
    """CPU seconds per class of thread in a recording; pid is the process (tgid)."""
    out = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid"], capture_output=True,
                         text=True).stdout
    counts = collections.Counter()
    for line in out.splitlines():
        parts = line.strip().rsplit(None, 1)
        if len(parts) != 2 or not parts[1].isdigit():
            continue
        counts[classify(parts[0].strip(), int(parts[1]), server_pids)] += 1
    return {name: n / FREQUENCY for name, n in counts.items()}


class ServerPids(set):
    """Every process the server has during a round: a forking server's sessions are gone by its
    end, and other programs of the same name may run on a shared machine."""

    def __init__(self, server):
        super().__init__({server.pid})
        self.server = server
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._poll, daemon=True)

    def _poll(self):
        while not self.stop.wait(0.05):
            self.update(self.server.cpu.pids(self.server.pid))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()


def make_servers(args, workdir, tls_pair):
    made = []
    for binary in args.binary:
        made.append(crowd_probe.make_server(binary, workdir, tls_pair, len(made), False))
        if args.no_fsync:
            made.append(crowd_probe.make_server(binary, workdir, tls_pair, len(made), True))
    if args.vsftpd:
        made.append(peers.Vsftpd(os.path.join(workdir, "vsftpd"), tls_pair))
    if args.durable or args.limit:
        limit = bench.build_limit(workdir)
        if args.durable:
            made.append(peers.DurableLimitAtOnce(os.path.join(workdir, "durable"), limit))
        if args.limit:
            at_once = peers.LoopbackLimit(os.path.join(workdir, "limit"), limit)
            at_once.mode = ["--at-once"]
            at_once.name = "loopback limit, writers at once"
            made.append(at_once)
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", action="append", default=[])
    parser.add_argument("--vsftpd", action="store_true")
    parser.add_argument("--durable", action="store_true", help="the durable limit, writers at once")
    parser.add_argument("--limit", action="store_true", help="the loopback limit, writers at once")
    parser.add_argument("--no-fsync", action="store_true", help="also each build under eatmydata")
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--graph", metavar="PREFIX",
                        help="keep the last round's call graphs, one recording per server")
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="kestrune-crowd-machine-")
    os.chmod(workdir, 0o755)
    settings = crowd_probe.ProbeSettings(args.clients, args.mib, 600)
    gib = args.clients * settings.crowd_size / (1 << 30)
    made = []
    rows = collections.defaultdict(list)
    try:
        source = os.path.join(workdir, "crowd.bin")
        source_sha = bench.make_source(source, settings.crowd_size)
        made = make_servers(args, workdir, peers.make_tls_pair(workdir))
        for server in made:
            server.start()
        print("load before: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
        for r in range(args.rounds):
            for server in bench.rotated(made, r):
                last = r == args.rounds - 1
                slug = re.sub(r"[^\w.-]+", "_", server.name)
                data = (f"{args.graph}.{slug}" if args.graph and last
                        else os.path.join(workdir, "perf.data"))
                server.settle()
                perf = record(data, bool(args.graph and last))
                try:
                    with ServerPids(server) as pids:
                        speed, _, failed = bench.crowd_round(server, source, source_sha, settings,
                                                             f"m{r}_")
                finally:
                    perf.send_signal(signal.SIGINT)
                    perf.wait()
                shares = {k: v / gib for k, v in seconds_by_class(data, pids).items()}
                total = sum(v for k, v in shares.items() if k not in ("idle", "other"))
                rows[server.name].append((speed, total, shares))
                detail = "  ".join(f"{k} {shares.get(k, 0):.3f}" for k in
                                   ("server", "curl", "flusher", "kworker", "softirq", "other"))
                print(f"  round {r + 1} {server.name:<32} {speed:6.0f} MB/s  machine {total:.3f} s/GiB"
                      f"  ({detail})" + (f"  {failed} failed" if failed else ""), flush=True)
        print("load after: %.2f %.2f %.2f" % os.getloadavg())
        for name, got in rows.items():
            print(f"{name}: {statistics.median(s for s, _, _ in got):.0f} MB/s, machine "
                  f"{statistics.median(t for _, t, _ in got):.3f} s/GiB, server "
                  f"{statistics.median(sh.get('server', 0) for _, _, sh in got):.3f} s/GiB "
                  f"(median of {len(got)})")
    finally:
        for server in made:
            server.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
