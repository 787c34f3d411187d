# SPDX-License-Identifier: Apache-2.0
"""The hostile-client benchmark: does a legitimate client still get served while others attack or
load the server? For the default mode (one client at a time) and for --max-clients 16 it measures
  - a 64 MiB upload while an attacker opens 100 connections a second (several clients only: with
    one client at a time each newcomer takes over, by design);
  - the command round trip (PWD) of one client, median and 99th percentile, while a listing of
    100,000 folders streams out and (several clients only) another client syncs a 1 GiB upload;
  - the server's peak resident memory while that listing streams;
  - the PWD round trip of one client, median, 99th percentile and worst, while another client
    pipelines 100,000 `SIZE x` and reads the replies as fast as it can (--max-clients 16).
  - the CPU time the server spends in 10 s while it is out of descriptors, with clients waiting.
  - the server's resident memory over 100,000 hostile sessions (bench/hostile_soak.py), which must
    be flat after the first 10,000.
Prints a table, writes bench/results/hostile-<date>.md and draws docs/hostile-chart.png and
docs/hostile-soak.png.

Run it through bench/hostile.sh, which installs what it needs and builds the server first.
"""
import argparse
import resource
import datetime
import ftplib
import hashlib
import multiprocessing
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import hostile_soak
from servers import make_tls_pair

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
MIB = 1024 * 1024
TARGET_P99_MS = 50
TARGET_MEMORY_MB = 64
TARGET_EXHAUSTED_CPU = 0.5
# What resident memory may still rise after the soak's warm-up: allocator slack, not a leak.
SOAK_SLACK_MB = 4


def note(text):
    print(f"{time.strftime('%H:%M:%S')} {text}", file=sys.stderr, flush=True)


class Server:
    def __init__(self, binary, root, workdir, *args, open_files=None):
        self.log = open(os.path.join(workdir, "server.out"), "w")
        self.proc = subprocess.Popen(
            [binary, "--headless", "--bind", "127.0.0.1", "--port", "0", "--root", root,
             "--log", os.path.join(workdir, "kesftplog.txt"), *args],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True,
            preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, open_files)) if open_files else None)
        for line in self.proc.stdout:
            self.log.write(line)
            if line.startswith("Listening on port "):
                self.port = int(line.split()[3].rstrip(","))
                break
        else:
            raise RuntimeError("the server did not start")
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stdout:
            self.log.write(line)

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.log.close()

    def client(self):
        ftp = ftplib.FTP(timeout=120)
        ftp.connect("127.0.0.1", self.port)
        ftp.set_pasv(False)
        ftp.login("bench", "x")
        return ftp


class RandomFile:
    """A file-like source of `size` pseudo-random bytes that also computes their SHA-256."""

    def __init__(self, size):
        self.left = size
        self.block = os.urandom(MIB)
        self.digest = hashlib.sha256()

    def read(self, n=MIB):
        n = min(n, self.left, len(self.block))
        self.left -= n
        chunk = self.block[:n]
        self.digest.update(chunk)
        return chunk


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(4 * MIB):
            digest.update(block)
    return digest.hexdigest()


def upload_under_attack(server, root, size, rate, seconds_limit):
    """A legitimate upload while an attacker connects `rate` times a second from 127.0.0.2."""
    stop = threading.Event()
    counts = {"connections": 0, "greeted": 0, "turned away": 0}

    def attack():
        period = 1.0 / rate
        next_at = time.monotonic()
        while not stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", server.port), timeout=2,
                                              source_address=("127.0.0.2", 0)) as sock:
                    counts["connections"] += 1
                    first = sock.recv(64)
                    counts["greeted" if first.startswith(b"220") else "turned away"] += 1
            except OSError:
                pass
            next_at += period
            time.sleep(max(0.0, next_at - time.monotonic()))

    attacker = threading.Thread(target=attack, daemon=True)
    attacker.start()
    source = RandomFile(size)
    started = time.monotonic()
    completed, reply = False, ""
    try:
        with server.client() as ftp:
            ftp.sock.settimeout(seconds_limit)
            reply = ftp.storbinary("STOR legit.bin", source, blocksize=256 * 1024)
            completed = reply.startswith("226") and sha256_of(os.path.join(root, "legit.bin")) == source.digest.hexdigest()
    except (ftplib.all_errors, OSError) as error:
        reply = f"{type(error).__name__}: {error}"
    seconds = time.monotonic() - started
    stop.set()
    attacker.join(5)
    return {"completed": completed, "seconds": seconds, "reply": reply, **counts}


def cpu_out_of_descriptors(binary, root, work, limit=64, seconds=10):
    """The server's CPU seconds over `seconds` while its `limit` descriptors are all taken and
    more clients wait to be accepted; then whether it serves again once they leave."""
    server = Server(binary, root, work, "--max-clients", "1000", open_files=(limit, limit))
    held = []
    try:
        for _ in range(limit + 20):
            held.append(socket.create_connection(("127.0.0.1", server.port), timeout=10))
        deadline = time.monotonic() + 10
        while len(os.listdir(f"/proc/{server.proc.pid}/fd")) < limit and time.monotonic() < deadline:
            time.sleep(0.05)
        before = server.cpu_seconds()
        time.sleep(seconds)
        spent = server.cpu_seconds() - before
        for sock in held:
            sock.close()
        held = []
        with server.client() as ftp:
            served = ftp.pwd() == "/"
    finally:
        for sock in held:
            sock.close()
        server.stop()
    return {"cpu seconds": spent * 10 / seconds, "served after": served}


def round_trips_under_load(server, root, sync_size, several):
    """PWD round trips of one client while a big listing streams and another client uploads."""
    samples, peak = [], [0]
    busy = threading.Event()
    busy.set()

    def watch_memory():
        while busy.is_set():
            peak[0] = max(peak[0], server.rss_kib())
            time.sleep(0.005)

    def list_folder(ftp):
        lines = []
        ftp.retrlines("LIST", lines.append)
        return len(lines)

    results = {}
    probe = server.client()
    if several:
        lister, syncer = server.client(), server.client()
    else:
        lister, syncer = probe, None  # one client: its own listing runs while it asks PWD

    def run_listing():
        if several:
            results["listed"] = list_folder(lister)
        else:
            # The probe's own listing: read it on the data connection while PWD goes over the
            # control connection, raw, since ftplib waits for a transfer to end.
            conn = probe.transfercmd("LIST")
            total = 0
            with conn:
                while chunk := conn.recv(65536):
                    total += chunk.count(b"\n")
            results["listed"] = total

    def run_sync():
        source = RandomFile(sync_size)
        results["sync reply"] = syncer.storbinary("STOR big.bin", source, blocksize=256 * 1024)

    workers = [threading.Thread(target=watch_memory, daemon=True), threading.Thread(target=run_listing)]
    if syncer:
        workers.append(threading.Thread(target=run_sync))
    for worker in workers:
        worker.start()
    time.sleep(0.05)
    sock, reader = probe.sock, probe.file
    while any(w.is_alive() for w in workers[1:]) or len(samples) < 20:
        started = time.perf_counter()
        sock.sendall(b"PWD\r\n")
        line = reader.readline()
        while line and not line.startswith("257"):
            line = reader.readline()  # the listing's own 150 and 226 go past here
        samples.append((time.perf_counter() - started) * 1000)
    busy.clear()
    for worker in workers[1:]:
        worker.join()
    for ftp in {probe, lister, syncer} - {None}:
        try:
            ftp.close()
        except OSError:
            pass
    samples.sort()
    return {
        "samples": len(samples),
        "median ms": statistics.median(samples) if samples else None,
        "p99 ms": samples[min(len(samples) - 1, int(len(samples) * 0.99))] if samples else None,
        "peak MB": peak[0] / 1024,
        "listed": results.get("listed"),
        "sync": results.get("sync reply", "—"),
    }


def pipelined_flood(port, count, started, answered):
    """The flooding client, in a process of its own so that it never holds up the probe's
    interpreter: logs in, pipelines `count` SIZE lines and reads the replies as they come."""
    flooder = socket.create_connection(("127.0.0.1", port), timeout=120)
    replies = flooder.makefile("rb")
    for line in (b"", b"USER flood\r\n", b"PASS x\r\n"):
        flooder.sendall(line)
        replies.readline()
    threading.Thread(target=flooder.sendall, args=(b"SIZE x\r\n" * count,), daemon=True).start()
    started.set()
    for _ in range(count):
        if not replies.readline():
            break
        answered.value += 1
    flooder.close()


def round_trips_during_pipelined_flood(server, count):
    """PWD round trips of one client while another pipelines `count` SIZE lines and reads back."""
    probe = server.client()
    started, answered = multiprocessing.Event(), multiprocessing.Value("q", 0)
    flood = multiprocessing.Process(target=pipelined_flood, args=(server.port, count, started, answered))
    flood.start()
    started.wait(60)
    began = time.monotonic()
    samples = []
    sock, reader = probe.sock, probe.file
    while flood.is_alive():
        sent = time.perf_counter()
        sock.sendall(b"PWD\r\n")
        reader.readline()
        samples.append((time.perf_counter() - sent) * 1000)
    flood_seconds = time.monotonic() - began
    flood.join()
    probe.close()
    samples.sort()
    return {
        "samples": len(samples),
        "median ms": statistics.median(samples) if samples else float("nan"),
        "p99 ms": samples[min(len(samples) - 1, int(len(samples) * 0.99))] if samples else float("nan"),
        "max ms": samples[-1] if samples else float("nan"),
        "answered": answered.value,
        "flood seconds": flood_seconds,
    }


def flood_report(flood, count):
    met = flood["p99 ms"] < TARGET_P99_MS
    return "\n".join([
        f"PWD round trip while another client pipelines {count:,} `SIZE x` (--max-clients 16):", "",
        "| round trips | median, ms | p99, ms | worst, ms | flood answered | flood took, s |",
        "| --- | --- | --- | --- | --- | --- |",
        f"| {flood['samples']} | {flood['median ms']:.2f} | {flood['p99 ms']:.2f} | {flood['max ms']:.2f} | "
        f"{flood['answered']:,} | {flood['flood seconds']:.1f} |", "",
        f"- p99 round trip during the pipelined flood under {TARGET_P99_MS} ms: {'met' if met else 'MISSED'}.", ""])


def run_flood(binary, count):
    with tempfile.TemporaryDirectory(prefix="kes-hostile-") as work:
        root = os.path.join(work, "root")
        os.makedirs(root)
        server = Server(binary, root, work, "--max-clients", "16")
        try:
            note(f"PWD round trips while another client pipelines {count:,} SIZE x")
            return round_trips_during_pipelined_flood(server, count)
        finally:
            server.stop()


def run_soak(binary, sessions, warm_up, chart=None):
    """The soak against a server in its default mode, passive mode and TLS on: returns the report's
    lines and whether memory stayed flat."""
    with tempfile.TemporaryDirectory(prefix="kes-hostile-") as work:
        root = os.path.join(work, "root")
        os.makedirs(root)
        certificate, key = make_tls_pair(work)
        server = Server(binary, root, work, "--passive", "--tls-cert", certificate, "--tls-key", key)
        try:
            note(f"soak: {sessions:,} hostile sessions")
            started = time.monotonic()
            samples = hostile_soak.soak(server.port, server.proc.pid, sessions, note=note)
            seconds = time.monotonic() - started
            alive = server.proc.poll() is None
        finally:
            server.stop()
    grew = hostile_soak.growth_after(samples, warm_up) / 1024
    flat = alive and grew <= SOAK_SLACK_MB
    at_warm_up = next(rss for done, rss in samples if done >= warm_up) / 1024
    lines = [f"Resident memory over {sessions:,} hostile sessions ({', '.join(hostile_soak.KINDS)}), "
             f"one client at a time, passive mode and TLS on, in {seconds:.0f} s:", "",
             "| at start, MB | after warm-up ({:,}), MB | at the end, MB | rise after warm-up, MB |".format(warm_up),
             "| --- | --- | --- | --- |",
             f"| {samples[0][1] / 1024:.1f} | {at_warm_up:.1f} | {samples[-1][1] / 1024:.1f} | {grew:.1f} |", "",
             f"- Flat after warm-up, within {SOAK_SLACK_MB} MB: {'met' if flat else 'MISSED'}"
             + ("" if alive else " (the server died)") + ".", ""]
    if chart:
        hostile_soak.draw(samples, warm_up, chart,
                          f"Server's resident memory over {sessions:,} hostile sessions")
        note(f"chart: {chart}")
    return lines, flat


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join(REPO, "build", "Release", "bin", "kestruneftp"))
    parser.add_argument("--quick", action="store_true", help="small sizes: checks that every step works")
    parser.add_argument("--flood-only", action="store_true", help="only the pipelined flood")
    parser.add_argument("--soak-only", action="store_true", help="only the hostile sessions' soak")
    parser.add_argument("--only-descriptors", action="store_true",
                        help="only the CPU time while out of descriptors, printed as one line")
    args = parser.parse_args()
    flood_count = 10_000 if args.quick else 100_000
    soak_sessions, soak_warm_up = (3_000, 1_000) if args.quick else (100_000, 10_000)
    if args.soak_only:
        lines, flat = run_soak(args.binary, soak_sessions, soak_warm_up,
                               None if args.quick else os.path.join(REPO, "docs", "hostile-soak.png"))
        text = "\n".join([f"# Hostile soak, {datetime.date.today().isoformat()}", ""] + lines)
        print(text)
        if not args.quick:
            with open(os.path.join(HERE, "results", f"hostile-soak-{datetime.date.today().isoformat()}.md"), "w") as out:
                out.write("<!-- SPDX-License-Identifier: Apache-2.0 -->\n" + text)
        sys.exit(0 if flat else 1)
    if args.flood_only:
        print(flood_report(run_flood(args.binary, flood_count), flood_count))
        return
    if args.only_descriptors:
        with tempfile.TemporaryDirectory(prefix="kes-hostile-") as work:
            root = os.path.join(work, "root")
            os.makedirs(root)
            found = cpu_out_of_descriptors(args.binary, root, work)
        print(f"out of descriptors: {found['cpu seconds']:.2f} CPU seconds per 10 s, "
              f"served again after: {found['served after']}")
        return
    folders = 2_000 if args.quick else 100_000
    upload = (8 if args.quick else 64) * MIB
    sync = (16 if args.quick else 1024) * MIB
    rate = 100

    modes = [("one client at a time (default)", []), ("--max-clients 16", ["--max-clients", "16"])]
    report = []
    with tempfile.TemporaryDirectory(prefix="kes-hostile-") as work:
        root = os.path.join(work, "root")
        big = os.path.join(root, "big")
        os.makedirs(big)
        note(f"making {folders:,} folders")
        for i in range(folders):
            os.mkdir(os.path.join(big, f"folder-{i:06d}"))
        for label, extra in modes:
            several = bool(extra)
            server = Server(args.binary, root, work, *extra)
            try:
                row = {"mode": label}
                if several:
                    note(f"{label}: {upload // MIB} MiB upload while an attacker connects {rate} times a second")
                    row["attack"] = upload_under_attack(server, root, upload, rate, 120)
                note(f"{label}: PWD round trips while {folders:,} folders are listed"
                     + (f" and {sync // MIB} MiB are uploaded and synced" if several else ""))
                with server.client() as ftp:
                    ftp.cwd("big")
                probe_root = root
                row["load"] = round_trips_with_cwd(server, probe_root, sync, several)
                report.append(row)
            finally:
                server.stop()
        note("out of descriptors: CPU time in 10 s with clients waiting")
        exhausted = cpu_out_of_descriptors(args.binary, root, work)
    flood = run_flood(args.binary, flood_count)
    soak_lines, flat = run_soak(args.binary, soak_sessions, soak_warm_up,
                                None if args.quick else os.path.join(REPO, "docs", "hostile-soak.png"))
    print_report(report, folders, upload, sync, rate, args, exhausted,
                 flood_report(flood, flood_count) + "\n" + "\n".join(soak_lines))
    # Unlike the timings, which a loaded machine may miss, a server that keeps growing is a fault.
    if not flat:
        sys.exit(1)


def round_trips_with_cwd(server, root, sync, several):
    # Every client starts at the root; the listing is of "big", reached by CWD first.
    original = server.client

    def client_in_big():
        ftp = original()
        ftp.cwd("big")
        return ftp

    server.client = client_in_big
    try:
        return round_trips_under_load(server, root, sync, several)
    finally:
        server.client = original


def print_report(report, folders, upload, sync, rate, args, exhausted, flood_text):
    date = datetime.date.today().isoformat()
    lines = [f"# Hostile clients, {date}", "",
             f"Legitimate client's {upload // MIB} MiB upload while an attacker connects {rate} times a second; "
             f"PWD round trip while {folders:,} folders are listed (and, with several clients, another "
             f"client uploads and syncs {sync // MIB} MiB); the server's peak memory meanwhile.", "",
             "| mode | upload under attack | attacker's connections (greeted / turned away) | "
             "round trip median, ms | round trip p99, ms | peak memory, MB | listed |",
             "| --- | --- | --- | --- | --- | --- | --- |"]
    for row in report:
        attack = row.get("attack")
        upload_text = ("completed in %.1f s" % attack["seconds"] if attack["completed"] else f"failed: {attack['reply']}") if attack else "n/a (a newcomer takes over)"
        attack_text = f"{attack['connections']} ({attack['greeted']} / {attack['turned away']})" if attack else "—"
        load = row["load"]
        lines.append(f"| {row['mode']} | {upload_text} | {attack_text} | {load['median ms']:.2f} | "
                     f"{load['p99 ms']:.2f} | {load['peak MB']:.1f} | {load['listed']:,} |")
    lines.append("")
    worst_p99 = max(row["load"]["p99 ms"] for row in report)
    worst_mem = max(row["load"]["peak MB"] for row in report)
    completed = all(row["attack"]["completed"] for row in report if "attack" in row)
    lines.append(f"- The upload under attack completes: {'met' if completed else 'MISSED'}.")
    lines.append(f"- p99 round trip under {TARGET_P99_MS} ms: {'met' if worst_p99 < TARGET_P99_MS else 'MISSED'} "
                 f"(worst {worst_p99:.1f} ms).")
    lines.append(f"- Memory during the listing under {TARGET_MEMORY_MB} MB: "
                 f"{'met' if worst_mem < TARGET_MEMORY_MB else 'MISSED'} (worst {worst_mem:.1f} MB).")
    lines.append(f"- Out of descriptors (64), with 20 clients waiting: {exhausted['cpu seconds']:.2f} CPU "
                 f"seconds per 10 s (target under {TARGET_EXHAUSTED_CPU} s: "
                 f"{'met' if exhausted['cpu seconds'] < TARGET_EXHAUSTED_CPU else 'MISSED'}); "
                 f"serves again once they leave: {'yes' if exhausted['served after'] else 'NO'}.")
    text = "\n".join(lines) + "\n\n" + flood_text
    print(text)
    if args.quick:
        return
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    with open(os.path.join(HERE, "results", f"hostile-{date}.md"), "w") as out:
        out.write(text)
    draw(report, os.path.join(REPO, "docs", "hostile-chart.png"), folders)


def draw(report, path, folders):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    modes = [row["mode"] for row in report]
    fig, (trip, memory) = plt.subplots(1, 2, figsize=(10, 3.8))
    x = range(len(modes))
    medians = [row["load"]["median ms"] for row in report]
    p99s = [row["load"]["p99 ms"] for row in report]
    trip.bar([i - 0.2 for i in x], medians, 0.4, label="median", color="#4c9be8")
    trip.bar([i + 0.2 for i in x], p99s, 0.4, label="99th percentile", color="#1f4e79")
    trip.axhline(TARGET_P99_MS, color="black", linestyle="--", linewidth=1, label=f"target {TARGET_P99_MS} ms")
    trip.set_xticks(list(x), modes, fontsize=8)
    trip.set_ylabel("ms")
    trip.set_title(f"PWD round trip during a {folders:,}-folder LIST", fontsize=10)
    trip.legend(fontsize=8)
    peaks = [row["load"]["peak MB"] for row in report]
    memory.bar(list(x), peaks, 0.5, color="#5aa469")
    memory.axhline(TARGET_MEMORY_MB, color="black", linestyle="--", linewidth=1, label=f"target {TARGET_MEMORY_MB} MB")
    for i, value in enumerate(peaks):
        memory.text(i, value / 2, f"{value:.1f} MB", ha="center", color="white", fontsize=9)
    memory.set_xticks(list(x), modes, fontsize=8)
    memory.set_ylabel("MB")
    memory.set_title("Peak memory during that LIST", fontsize=10)
    memory.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    note(f"chart: {path}")


if __name__ == "__main__":
    main()
