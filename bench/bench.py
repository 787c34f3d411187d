# SPDX-License-Identifier: Apache-2.0
"""Measures KestruneFTP against vsftpd, pure-ftpd, pyftpdlib and the machine's own loopback limits,
in one run on this machine: upload throughput, CPU time per GiB and peak memory, the same upload
over TLS against vsftpd, many clients uploading at once, many clients running short sessions at
once, the short-session rate of one client, and the time to list a large folder. Prints a
Markdown table and draws a chart of every measure.

Run it through bench/run.sh, which installs the peers and builds the server first.
"""
import argparse
import concurrent.futures
import datetime
import ftplib
import hashlib
import io
import multiprocessing
import os
import platform
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

import idle_clients
import report
import servers

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
MIB = 1024 * 1024


class Settings:
    def __init__(self, quick, size_mib=None, rounds=None):
        self.quick = quick
        self.size = (size_mib or (8 if quick else 1024)) * MIB
        self.rounds = rounds or (2 if quick else 7)
        # Many sessions and rounds: one session takes a few milliseconds, so a round of a few
        # hundred is over before the machine's other load has evened out.
        self.sessions = 20 if quick else 1000
        self.session_rounds = 2 if quick else 5
        self.listing_dirs = 300 if quick else 10_000
        self.listing_rounds = 1 if quick else 5
        self.timeout = 60 if quick else 300
        # Many clients at once: uploads that run side by side, then short sessions in a loop.
        self.crowd_clients = 4 if quick else 16
        self.crowd_size = (2 if quick else 256) * MIB
        self.crowd_rounds = 1 if quick else 2
        # A peer that stalls an upload is given up on after this, and the upload counted as failed.
        self.crowd_timeout = 20 if quick else 300
        self.burst_clients = 4 if quick else 32
        self.burst_seconds = 2 if quick else 10
        self.burst_rounds = 1 if quick else 2
        # Idle clients held at once; the quick run leaves them out unless asked for by name.
        self.idle_clients = 300 if quick else 10_000


class Progress:
    """One line per finished step, with the step count and the time so far, on standard error."""

    def __init__(self, total):
        self.total = total
        self.done = 0
        self.start = time.monotonic()

    def step(self, text):
        self.done += 1
        self.note(f"[{self.done:>3}/{self.total}] {text}")

    def note(self, text):
        elapsed = time.monotonic() - self.start
        print(f"{int(elapsed) // 60:>2}:{int(elapsed) % 60:02} {text}", file=sys.stderr, flush=True)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(4 * MIB):
            digest.update(block)
    return digest.hexdigest()


def make_source(path, size):
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left:
            block = os.urandom(min(left, 16 * MIB))
            digest.update(block)
            f.write(block)
            left -= len(block)
    return digest.hexdigest()


def rotated(items, round_index):
    shift = round_index % len(items)
    return items[shift:] + items[:shift]


def upload_once(target, source, source_sha, name, settings):
    """One upload of the source file: returns (MB/s, peak resident KiB of the server, CPU seconds
    per GiB the server spent on it)."""
    os.sync()  # the last round's write-back must not slow this one
    target.settle()
    cpu_before = target.cpu_seconds()
    with servers.MemoryWatch(target.pid) as memory:
        started = time.perf_counter()
        done = subprocess.run(target.upload_command(source, name), capture_output=True, text=True,
                              timeout=settings.timeout)
        seconds = time.perf_counter() - started
    target.settle()
    cpu = (target.cpu_seconds() - cpu_before) / (settings.size / (1024 * MIB))
    if done.returncode != 0:
        raise RuntimeError(f"upload to {target.name} failed ({done.returncode}): {done.stderr.strip()}")
    stored = os.path.join(target.folder, name)
    if os.path.getsize(stored) != settings.size or sha256_of(stored) != source_sha:
        raise RuntimeError(f"{target.name} stored {stored} with different bytes than were sent")
    os.remove(stored)
    return settings.size / seconds / 1e6, memory.peak_kib, cpu


def measure_uploads(targets, ours, source, source_sha, settings, progress, results):
    small = os.path.join(os.path.dirname(source), "small.bin")
    small_size = max(settings.size // 64, MIB)
    small_sha = make_source(small, small_size)
    small_settings = Settings(settings.quick, small_size // MIB, 1)
    # A fresh server's peak after a small upload, to compare with its peak after the large ones.
    _, results.ours_small_peak_kib, _ = upload_once(ours, small, small_sha, "small.bin", small_settings)
    results.small_size = small_size
    progress.step(f"upload   {ours.name}: peak {results.ours_small_peak_kib / 1024:.1f} MB "
                  f"after {small_size // MIB} MiB")
    for target in targets:
        speed, _, _ = upload_once(target, source, source_sha, "warmup.bin", settings)
        progress.step(f"warm-up  {target.name:<22} {speed:7.0f} MB/s")
    for r in range(settings.rounds):
        for target in rotated(targets, r):
            speed, peak, cpu = upload_once(target, source, source_sha, f"round{r}.bin", settings)
            results.throughput.setdefault(target.name, []).append(speed)
            results.cpu.setdefault(target.name, []).append(cpu)
            results.peak_kib[target.name] = max(results.peak_kib.get(target.name, 0), peak)
            progress.step(f"upload   round {r + 1}/{settings.rounds} {target.name:<22} "
                          f"{speed:7.0f} MB/s  cpu {cpu:5.2f} s/GiB  peak {peak / 1024:6.1f} MB  "
                          "sha-256 ok")
    results.cpu_method = {t.name: t.cpu.method for t in targets}


def tls_upload_once(target, source, source_sha, name, settings):
    """One upload over AUTH TLS and PROT P with Python's FTP_TLS in active mode (curl 7.88 cannot
    do TLS on an active data connection): returns MB/s."""
    os.sync()
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE  # both servers use the run's own throw-away certificate
    client = ftplib.FTP_TLS(context=context, timeout=settings.timeout)
    client.connect("127.0.0.1", target.port)
    client.login(target.user, target.password)
    client.prot_p()
    client.set_pasv(False)
    started = time.perf_counter()
    with open(source, "rb") as f:
        client.storbinary(f"STOR {target.ftp_path(name)}", f, blocksize=1 << 20)
    seconds = time.perf_counter() - started
    client.quit()
    stored = os.path.join(target.folder, name)
    if os.path.getsize(stored) != settings.size or sha256_of(stored) != source_sha:
        raise RuntimeError(f"{target.name} stored {stored} over TLS with different bytes than were sent")
    os.remove(stored)
    return settings.size / seconds / 1e6


def measure_tls_uploads(targets, source, source_sha, settings, progress, results):
    for target in targets:
        speed = tls_upload_once(target, source, source_sha, "tls-warmup.bin", settings)
        progress.step(f"warm-up  TLS {target.name:<17} {speed:7.0f} MB/s")
    for r in range(settings.rounds):
        for target in rotated(targets, r):
            speed = tls_upload_once(target, source, source_sha, f"tls{r}.bin", settings)
            results.tls_throughput.setdefault(target.name, []).append(speed)
            progress.step(f"upload   TLS round {r + 1}/{settings.rounds} {target.name:<17} "
                          f"{speed:7.0f} MB/s  sha-256 ok")


def session_round(server, count, tag):
    payload = bytes(range(256)) * 4  # 1 KiB
    started = time.perf_counter()
    for i in range(count):
        client = ftplib.FTP()
        client.connect("127.0.0.1", server.port, timeout=20)
        client.set_pasv(False)
        client.login(server.user, server.password)
        # storbinary sends TYPE I, then PORT, then STOR
        client.storbinary(f"STOR {server.ftp_path(f'{tag}{i}.bin')}", io.BytesIO(payload))
        client.quit()
    rate = count / (time.perf_counter() - started)
    for i in range(count):
        path = os.path.join(server.folder, f"{tag}{i}.bin")
        with open(path, "rb") as f:
            if f.read() != payload:
                raise RuntimeError(f"{server.name} stored {path} with different bytes than were sent")
        os.remove(path)
    return rate


def measure_sessions(writers, settings, progress, results):
    for r in range(settings.session_rounds):
        for server in rotated(writers, r):
            rate = session_round(server, settings.sessions, f"s{r}_")
            results.sessions.setdefault(server.name, []).append(rate)
            progress.step(f"sessions round {r + 1}/{settings.session_rounds} {server.name:<21} "
                          f"{rate:7.0f} sessions/s ({settings.sessions} sessions)")


def crowd_round(server, source, source_sha, settings, tag):
    """settings.crowd_clients curl uploads of the source started together: returns (MB/s of all of
    them from the first start to the last finish, peak resident KiB of the server's whole tree)."""
    names = [f"{tag}{i}.bin" for i in range(settings.crowd_clients)]
    os.sync()
    server.settle()
    with servers.MemoryWatch(server.pid) as memory:
        started = time.perf_counter()
        clients = [subprocess.Popen(server.upload_command(source, name), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True) for name in names]
        failures = []
        for name, client in zip(names, clients):
            try:
                _, err = client.communicate(timeout=settings.crowd_timeout)
            except subprocess.TimeoutExpired:
                client.kill()
                _, err = client.communicate()
            if client.returncode != 0:
                failures.append(f"{name}: {client.returncode} {err.strip()}")
        seconds = time.perf_counter() - started
    ours = isinstance(server, servers.Kestrune)
    if failures and ours:
        raise RuntimeError(f"{len(failures)} of the uploads to {server.name} at once failed: "
                           + "; ".join(failures[:3]))
    # A peer that drops some of the uploads is measured on those it took, and the rest are counted.
    failed = {f.split(":", 1)[0] for f in failures}
    names = [n for n in names if n not in failed]
    for name in failed:
        try:
            os.remove(os.path.join(server.folder, name))
        except OSError:
            pass

    def check(name):
        stored = os.path.join(server.folder, name)
        good = os.path.getsize(stored) == settings.crowd_size and sha256_of(stored) == source_sha
        os.remove(stored)
        return good

    # hashlib lets go of the interpreter lock on large blocks: two cores, two files at a time.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        bad = [name for name, good in zip(names, pool.map(check, names)) if not good]
    if bad:
        raise RuntimeError(f"{server.name} stored {', '.join(bad)} with different bytes than were sent")
    return len(names) * settings.crowd_size / seconds / 1e6, memory.peak_kib, len(failed)


def crowd_cpu_round(server, source, source_sha, settings, tag, results):
    """crowd_round, noting the CPU seconds per GiB the server spent on all the uploads together."""
    server.settle()
    before = server.cpu_seconds()
    speed, peak, failed = crowd_round(server, source, source_sha, settings, tag)
    server.settle()
    gib = (settings.crowd_clients - failed) * settings.crowd_size / (1024 * MIB)
    if gib > 0:
        results.crowd_cpu.setdefault(server.name, []).append((server.cpu_seconds() - before) / gib)
    return speed, peak, failed


def measure_crowd(writers, run_dir, settings, progress, results):
    source = os.path.join(run_dir, "crowd.bin")
    source_sha = make_source(source, settings.crowd_size)
    for r in range(settings.crowd_rounds):
        for server in rotated(writers, r):
            speed, peak, failed = crowd_cpu_round(server, source, source_sha, settings, f"c{r}_",
                                                  results)
            results.crowd.setdefault(server.name, []).append(speed)
            results.crowd_failed[server.name] = results.crowd_failed.get(server.name, 0) + failed
            if not isinstance(server, servers.LoopbackLimit):
                results.crowd_peak_kib[server.name] = max(results.crowd_peak_kib.get(server.name, 0),
                                                          peak)
            progress.step(f"at once  round {r + 1}/{settings.crowd_rounds} {server.name:<22} "
                          f"{speed:7.0f} MB/s  peak {peak / 1024:6.1f} MB  "
                          f"{settings.crowd_clients - failed} × sha-256 ok"
                          + (f"  {failed} failed" if failed else ""))
    os.remove(source)


BURST_PAYLOAD = bytes(range(256)) * 4  # 1 KiB


def burst_client(server, address, tag, start_at, stop_at, pipe):
    """One client of a burst, in a process of its own: short sessions one after another from
    start_at until stop_at, from its own loopback address. Sends back (durations in seconds of every
    session, the failed ones too, end of its last good session on the monotonic clock, names
    stored, errors)."""
    durations, names, errors = [], [], []
    last_end = start_at
    while time.monotonic() < start_at:
        time.sleep(0.001)
    i = 0
    while time.monotonic() < stop_at:
        name = f"{tag}{i}.bin"
        begun = time.monotonic()
        step = "connect"
        try:
            # Its own address for the control connection and so, through PORT, for the data one:
            # thousands of closed data connections a second would otherwise use up one address's
            # ports for the minute they wait in TIME_WAIT.
            client = OwnAddressFTP(timeout=10, source_address=(address, 0))
            client.connect("127.0.0.1", server.port)
            client.set_pasv(False)
            step = "login"
            client.login(server.user, server.password)
            step = "STOR"
            client.storbinary(f"STOR {server.ftp_path(name)}", io.BytesIO(BURST_PAYLOAD))
            step = "QUIT"
            client.quit()
        except (OSError, EOFError, ftplib.Error) as error:
            errors.append(f"{step}: {type(error).__name__}: {error}")
            durations.append(time.monotonic() - begun)  # a failed session is among the slowest
            try:
                client.close()
            except (OSError, UnboundLocalError):
                pass
        else:
            last_end = time.monotonic()
            durations.append(last_end - begun)
            names.append(name)
        i += 1
    pipe.send((durations, last_end, names, errors))
    pipe.close()


class OwnAddressFTP(ftplib.FTP):
    """ftplib's client with its active-mode listener on the control connection's own address:
    ftplib listens on every address, so every session's data port, left in TIME_WAIT for a minute
    by the client's close, would come from one range shared by all the clients."""

    def makeport(self):
        host = self.sock.getsockname()[0]
        sock = socket.create_server((host, 0), family=self.af, backlog=1)
        self.sendport(host, sock.getsockname()[1])
        sock.settimeout(self.timeout)
        return sock


def client_address(address):
    """address if this machine answers on it, 127.0.0.1 otherwise (some containers route only that
    one of 127.0.0.0/8)."""
    try:
        with socket.socket() as probe:
            probe.bind((address, 0))
        return address
    except OSError:
        return "127.0.0.1"


def burst_round(server, settings, round_index, trash):
    """settings.burst_clients clients, each running short sessions in a loop for
    settings.burst_seconds: returns (sessions per second, 99th percentile of one session in ms,
    failed sessions, the first error)."""
    # Into a folder of their own, which goes to the trash whole once checked: removing thousands
    # of synced files one by one takes seconds on a disk that discards freed blocks.
    folder = os.path.join(server.folder, f"burst{round_index}")
    os.mkdir(folder)
    owner = os.stat(server.folder)
    os.chown(folder, owner.st_uid, owner.st_gid)
    context = multiprocessing.get_context("fork")
    start_at = time.monotonic() + 0.5  # every client forked and waiting
    stop_at = start_at + settings.burst_seconds
    clients = []
    for k in range(settings.burst_clients):
        # 127.0.0.0/8 is all loopback: each client of each round gets an address of its own.
        address = client_address(f"127.{10 + round_index % 200}.{k // 250}.{k % 250 + 1}")
        receiver, sender = context.Pipe(duplex=False)
        process = context.Process(target=burst_client,
                                  args=(server, address, f"burst{round_index}/c{k}_", start_at,
                                        stop_at, sender))
        process.start()
        sender.close()
        clients.append((process, receiver))
    durations, names, errors, last_end = [], [], [], start_at
    for process, receiver in clients:
        if not receiver.poll(settings.burst_seconds + 60):
            process.kill()
            raise RuntimeError(f"a client of the burst against {server.name} did not finish")
        client_durations, client_end, client_names, client_errors = receiver.recv()
        process.join()
        durations += client_durations
        names += client_names
        errors += client_errors
        last_end = max(last_end, client_end)
    for name in names:
        path = os.path.join(server.folder, name)
        with open(path, "rb") as f:
            if f.read() != BURST_PAYLOAD:
                raise RuntimeError(f"{server.name} stored {path} with different bytes than were sent")
    os.rename(folder, os.path.join(trash, f"{server.pid}-burst{round_index}"))
    if not names:
        raise RuntimeError(f"no session against {server.name} succeeded: {errors[:1]}")
    durations.sort()
    p99 = durations[min(len(durations) - 1, int(0.99 * len(durations)))]
    return len(names) / (last_end - start_at), p99 * 1000, len(errors), (errors or [""])[0]


def measure_burst(writers, run_dir, settings, progress, results):
    trash = os.path.join(run_dir, "trash")
    os.makedirs(trash, exist_ok=True)
    counter = 0
    for r in range(settings.burst_rounds):
        for server in rotated(writers, r):
            rate, p99, failed, first_error = burst_round(server, settings, counter, trash)
            counter += 1
            results.burst.setdefault(server.name, []).append(rate)
            results.burst_p99.setdefault(server.name, []).append(p99)
            results.burst_failed[server.name] = results.burst_failed.get(server.name, 0) + failed
            progress.step(f"at once  sessions round {r + 1}/{settings.burst_rounds} {server.name:<22} "
                          f"{rate:7.0f} sessions/s  p99 {p99:6.1f} ms  "
                          f"({settings.burst_clients} clients, {settings.burst_seconds} s)"
                          + (f"  {failed} failed, first: {first_error}" if failed else ""))


def listing_once(server, count):
    """Seconds from sending LIST to the listing's last byte, in an open session."""
    client = ftplib.FTP()
    client.connect("127.0.0.1", server.port, timeout=60)
    client.set_pasv(False)
    client.login(server.user, server.password)
    client.cwd(server.ftp_path("list"))
    listener = client.makeport()  # PORT, answered before the clock starts
    started = time.perf_counter()
    client.sendcmd("LIST")
    conn, _ = listener.accept()
    listener.close()
    chunks = []
    with conn:
        while chunk := conn.recv(1 << 16):
            chunks.append(chunk)
    seconds = time.perf_counter() - started
    client.voidresp()
    client.quit()
    names = {line.split()[-1] for line in b"".join(chunks).decode("utf-8", "replace").splitlines()
             if line.strip()}
    missing = count - len({n for n in names if n.startswith("d")})
    if missing:
        raise RuntimeError(f"{server.name} listed {count - missing} of the {count} folders")
    return seconds


def measure_listing(listers, settings, progress, results):
    for server in listers:
        folder = os.path.join(server.folder, "list")
        os.makedirs(folder, exist_ok=True)
        for i in range(settings.listing_dirs):
            os.mkdir(os.path.join(folder, f"d{i:05}"))
    for r in range(settings.listing_rounds):
        for server in rotated(listers, r):
            seconds = listing_once(server, settings.listing_dirs)
            results.listing.setdefault(server.name, []).append(seconds * 1000)
            progress.step(f"LIST     round {r + 1}/{settings.listing_rounds} {server.name:<21} "
                          f"{seconds * 1000:7.1f} ms for {settings.listing_dirs} folders")


def fetch_pure_ftpd(cache):
    """pure-ftpd conflicts with vsftpd as a package: it is unpacked here and run from here."""
    binary = os.path.join(cache, "usr", "sbin", "pure-ftpd")
    if os.path.exists(binary):
        return binary
    os.makedirs(cache, exist_ok=True)
    subprocess.run(["apt-get", "download", "pure-ftpd"], cwd=cache, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    debs = [f for f in os.listdir(cache) if f.startswith("pure-ftpd_") and f.endswith(".deb")]
    if not debs:
        raise RuntimeError("apt-get download pure-ftpd gave no package")
    subprocess.run(["dpkg", "-x", os.path.join(cache, debs[0]), cache], check=True)
    with open(os.path.join(cache, "VERSION"), "w") as f:
        f.write(debs[0].split("_")[1])
    return binary


def build_limit(work):
    binary = os.path.join(work, "loopback_limit")
    source = os.path.join(HERE, "loopback_limit.c")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        subprocess.run(["cc", "-O2", "-Wall", "-Werror", "-o", binary, source], check=True)
    return binary


def machine_facts():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "")
    except OSError:
        pass
    commit = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    return {"cpu": f"{os.cpu_count()} × {model}" if model else f"{os.cpu_count()} CPUs",
            "kernel": platform.release(), "commit": commit,
            "curl": subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout.split()[1]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="small file, few rounds: checks that every step works, not the speed")
    parser.add_argument("--binary", default=os.path.join(REPO, "build", "Release", "bin", "kestruneftp"))
    parser.add_argument("--size-mib", type=int, help="size of the uploaded file")
    parser.add_argument("--rounds", type=int, help="upload rounds")
    every_phase = ["uploads", "tls", "crowd", "burst", "sessions", "listing", "idle"]
    parser.add_argument("--only", choices=every_phase, action="append",
                        help="run only this part (may be repeated): uploads (throughput against both "
                        "loopback limits, CPU per GiB, memory), tls, crowd (many clients uploading "
                        "at once), burst (many clients running short sessions at once), sessions "
                        "(one client's short sessions), listing, idle (10,000 idle clients, then one "
                        "more; each server started on its own)")
    args = parser.parse_args()
    phases = args.only or [p for p in every_phase if not (args.quick and p == "idle")]
    # Only a complete full run replaces the published results; anything else goes to bench/work.
    publish = not (args.quick or args.only or args.size_mib or args.rounds)
    settings = Settings(args.quick, args.size_mib, args.rounds)
    if os.geteuid() != 0:
        sys.exit("bench: vsftpd and pure-ftpd need root (to change root and to mount); run as root")

    work = os.path.join(HERE, "work")
    os.makedirs(work, exist_ok=True)
    run_dir = tempfile.mkdtemp(prefix="run-", dir=work)
    os.chmod(run_dir, 0o755)
    started = time.monotonic()
    load_before = os.getloadavg()[0]
    results = report.Results(settings)
    results.facts = machine_facts()
    pure_binary = fetch_pure_ftpd(os.path.join(work, "pure-ftpd"))

    tls_pair = servers.make_tls_pair(run_dir)
    ours = servers.Kestrune(os.path.join(run_dir, "kestrune"), args.binary, tls_pair)
    ours_no_sync = servers.KestruneNoSync(os.path.join(run_dir, "kestrune-no-fsync"), args.binary, tls_pair)
    daemon = servers.KestruneDaemon(os.path.join(run_dir, "kestruneftpd"), args.binary, tls_pair)
    vsftpd = servers.Vsftpd(os.path.join(run_dir, "vsftpd"), tls_pair)
    peers = [vsftpd,
             servers.PureFtpd(os.path.join(run_dir, "pure-ftpd"), pure_binary),
             servers.Pyftpdlib(os.path.join(run_dir, "pyftpdlib"))]
    limit_binary = build_limit(work)
    limit = servers.LoopbackLimit(os.path.join(run_dir, "limit"), limit_binary)
    durable_limit = servers.DurableLoopbackLimit(os.path.join(run_dir, "durable-limit"), limit_binary)
    # Measured only with many writers at once, as what the synced uploads at once are held against.
    durable_at_once = servers.DurableLimitAtOnce(os.path.join(run_dir, "durable-at-once"), limit_binary)
    # Listing writes nothing, so the server without fsync only takes part in the others; the
    # daemon runs the same server code as ours, and is there for its memory and CPU time.
    writers = [ours, ours_no_sync, *peers]
    listers = [ours, *peers]
    targets = [*writers, daemon, limit, durable_limit]
    tls_targets = [ours, vsftpd]
    steps = (("uploads" in phases) * (1 + len(targets) * (1 + settings.rounds))
             + ("tls" in phases) * len(tls_targets) * (1 + settings.rounds)
             + ("crowd" in phases) * (len(writers) + 2) * settings.crowd_rounds
             + ("burst" in phases) * len(writers) * settings.burst_rounds
             + ("sessions" in phases) * len(writers) * settings.session_rounds
             + ("listing" in phases) * len(listers) * settings.listing_rounds)
    progress = Progress(steps)
    if load_before > 0.5:
        progress.note(f"warning: load average {load_before:.2f} before the run: "
                      "other work on this machine will blur the figures")
    try:
        for target in (*targets, durable_at_once):
            target.start()
        results.versions = {s.name: s.version() for s in (*writers, daemon)}
        with open(os.path.join(work, "pure-ftpd", "VERSION")) as f:
            results.versions["pure-ftpd"] = f.read().strip()
        progress.note("servers: " + ", ".join(f"{t.name} on port {t.port}" for t in targets))
        if "uploads" in phases or "tls" in phases:
            source = os.path.join(run_dir, "source.bin")
            progress.note(f"writing {settings.size // MIB} MiB of random bytes")
            source_sha = make_source(source, settings.size)
            if "uploads" in phases:
                measure_uploads(targets, ours, source, source_sha, settings, progress, results)
            if "tls" in phases:
                measure_tls_uploads(tls_targets, source, source_sha, settings, progress, results)
            os.remove(source)
        if "crowd" in phases:
            progress.note(f"{settings.crowd_clients} clients uploading {settings.crowd_size // MIB} MiB "
                          "each at once")
            # The daemon too: what a service with many clients holds.
            measure_crowd([*writers, daemon, durable_at_once], run_dir, settings, progress, results)
        if "burst" in phases:
            progress.note(f"{settings.burst_clients} clients running short sessions at once for "
                          f"{settings.burst_seconds} s")
            measure_burst(writers, run_dir, settings, progress, results)
        if "sessions" in phases:
            measure_sessions(writers, settings, progress, results)
        if "listing" in phases:
            measure_listing(listers, settings, progress, results)
        if "idle" in phases:
            progress.note(f"{settings.idle_clients:,} idle clients at once, then one more")
            results.idle = idle_clients.measure(run_dir, args.binary, tls_pair, settings.idle_clients,
                                                note=progress.note)
    finally:
        for target in (*targets, durable_at_once):
            target.stop()
        progress.note("removing the files the run stored")
        shutil.rmtree(run_dir, ignore_errors=True)

    results.seconds = time.monotonic() - started
    results.load = (load_before, os.getloadavg()[0])
    results.date = datetime.date.today().isoformat()
    table = report.markdown(results) + idle_clients.markdown(getattr(results, "idle", []),
                                                             settings.idle_clients)
    print(table)
    if not publish:
        out_dir = os.path.join(work, "quick" if settings.quick else "last")
        os.makedirs(out_dir, exist_ok=True)
        md, png = os.path.join(out_dir, "results.md"), os.path.join(out_dir, "chart.png")
    else:
        out_dir = os.path.join(HERE, "results")
        os.makedirs(out_dir, exist_ok=True)
        md, png = (os.path.join(out_dir, f"{results.date}.{ext}") for ext in ("md", "png"))
    with open(md, "w") as f:
        f.write(table)
    report.chart(results, png)
    if publish:
        shutil.copyfile(png, os.path.join(REPO, "docs", "bench-chart.png"))
    progress.note(f"done in {results.seconds:.0f} s: table in {os.path.relpath(md, REPO)}, "
                  f"chart in {os.path.relpath(png, REPO)}")


def stop_on_signal(number, _frame):
    raise SystemExit(f"bench: stopped by signal {number}")  # so that every server is stopped


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGHUP, stop_on_signal)
    try:
        main()
    except (RuntimeError, subprocess.SubprocessError, OSError, ftplib.Error) as error:
        traceback.print_exc()
        sys.exit(f"bench: failed: {error}")
