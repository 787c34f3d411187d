#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""KestruneFTP behind haproxy (PROXY protocol version 2), with one instance and with two on one
upload folder: short sessions of many clients at once, in sessions a second, and many uploads at
once, in MB/s; every stored file is checked byte for byte. The ratio of two instances to one shows
what the second adds on this machine.

  bench/balanced_bench.py --binary build/Release/bin/kestruneftpd            # 32 and 16 clients
  bench/balanced_bench.py --binary build/Debug/bin/kestruneftpd --quick      # a quick check

Everything listens on loopback addresses (the balancer on 127.0.0.10, the clients on 127.0.0.2),
on free ports; haproxy is Debian's."""
import argparse
import concurrent.futures
import datetime
import ftplib
import hashlib
import io
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def work_dir():
    """bench/work, beside the other benchmarks' scratch files: on the disk, not in memory."""
    path = os.path.join(HERE, "work")
    os.makedirs(path, exist_ok=True)
    return path


def short_sessions(balancer, root, clients, seconds):
    """clients loops of log in, one 1 KiB passive upload and QUIT for seconds: sessions a second."""
    payload = bytes(range(256)) * 4
    stop_at = time.monotonic() + seconds

    def loop(index):
        done = 0
        while time.monotonic() < stop_at:
            with ftplib.FTP(timeout=30, source_address=(CLIENT, 0)) as client:
                client.connect(BALANCER, balancer.port)
                client.login("bob", "x")
                client.storbinary(f"STOR s{index}_{done}.bin", io.BytesIO(payload))
                client.quit()
            done += 1
        return done

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        total = sum(pool.map(loop, range(clients)))
    rate = total / (time.monotonic() - started)
    for name in os.listdir(root):
        path = os.path.join(root, name)
        with open(path, "rb") as stored:
            if stored.read() != payload:
                raise RuntimeError(f"{name} stored with other bytes than were sent")
        os.remove(path)
    return rate


def uploads_at_once(balancer, root, source, digest, size, clients):
    """clients curl uploads of source started together: MB/s from the first start to the last end."""
    url = f"ftp://{BALANCER}:{balancer.port}/"
    started = time.monotonic()
    running = [subprocess.Popen(["curl", "-q", "-sS", "--max-time", "600", "--interface", CLIENT,
                                 "--user", "bob:x", "-T", source, f"{url}u{i}.bin"],
                                stderr=subprocess.PIPE, text=True) for i in range(clients)]
    for curl in running:
        _, err = curl.communicate()
        if curl.returncode != 0:
            raise RuntimeError(f"curl failed: {err.strip()}")
    speed = clients * size / (time.monotonic() - started) / 1e6
    for i in range(clients):
        path = os.path.join(root, f"u{i}.bin")
        with open(path, "rb") as stored:
            if hashlib.file_digest(stored, "sha256").hexdigest() != digest:
                raise RuntimeError(f"{path} stored with other bytes than were sent")
        os.remove(path)
    return speed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--quick", action="store_true", help="few clients, small files")
    parser.add_argument("--out", help="write the Markdown table here too")
    args = parser.parse_args()
    os.environ["KESTRUNEFTP"] = os.path.abspath(args.binary)
    global BALANCER, CLIENT
    import balancer as lb  # reads KESTRUNEFTP when it loads the harness
    BALANCER, CLIENT = lb.BALANCER, lb.CLIENT
    sessions, seconds = (4, 2) if args.quick else (32, 10)
    uploaders, size = (4, 2 << 20) if args.quick else (16, 256 << 20)

    with tempfile.TemporaryDirectory(prefix="kes-lb-bench-", dir=work_dir()) as work:
        source = os.path.join(work, "source.bin")
        with open(source, "wb") as out:
            out.write(os.urandom(size))
        with open(source, "rb") as data:
            digest = hashlib.file_digest(data, "sha256").hexdigest()
        rows = []
        for instances in (1, 2):
            root = os.path.join(work, f"root{instances}")
            os.makedirs(root)
            balancer = lb.Balancer(root, instances=instances, passive_ports=2 * sessions)
            try:
                rate = short_sessions(balancer, root, sessions, seconds)
                speed = uploads_at_once(balancer, root, source, digest, size, uploaders)
            finally:
                balancer.close()
            rows.append((instances, rate, speed))
            print(f"{instances} instance(s): {rate:.0f} sessions/s, {speed:.0f} MB/s", file=sys.stderr)
    one, two = rows
    table = [f"Through haproxy (PROXY v2), {datetime.date.today().isoformat()}, "
             f"{os.cpu_count()} cores; {sessions} clients' short sessions for {seconds} s, "
             f"{uploaders} uploads of {size >> 20} MiB at once:", "",
             "| instances | sessions/s | uploads MB/s |", "| --- | --- | --- |"]
    table += [f"| {n} | {rate:.0f} | {speed:.0f} |" for n, rate, speed in rows]
    table.append(f"| 2 against 1 | {two[1] / one[1]:.2f}× | {two[2] / one[2]:.2f}× |")
    text = "\n".join(table) + "\n"
    print(text)
    if args.out:
        with open(args.out, "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
