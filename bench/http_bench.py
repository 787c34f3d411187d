#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""One file uploaded over HTTP PUT and over tus (8 MiB chunks) to KestruneFTP, over FTP to the same
server, and over HTTP PUT to nginx's dav module writing to disk: MB/s, the server's CPU seconds
per GiB and its peak memory, one run each, every stored file's SHA-256 checked.

  bench/http_bench.py --binary build/Release/bin/kestruneftpd            # 1 GiB
  bench/http_bench.py --binary build/Debug/bin/kestruneftpd --size 64M   # a quick check
  bench/http_bench.py --binary ... --on-upload /bin/true   # every upload digested as it arrives

Everything listens on 127.0.0.1 on free ports; nginx runs as this user with its own prefix."""
import argparse
import base64
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TUS = os.path.join(HERE, "..", "tests", "e2e", "tus_upload.js")
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / TICKS


def peak_kb(pids):
    peak = 0
    for pid in pids:
        try:
            found = re.search(r"VmHWM:\s+(\d+)", open(f"/proc/{pid}/status").read())
            peak = max(peak, int(found.group(1)) if found else 0)
        except OSError:
            pass
    return peak


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def measure(label, pids, run, stored, source_sha, size):
    before = cpu_seconds(pids)
    started = time.monotonic()
    run()
    seconds = time.monotonic() - started
    cpu = cpu_seconds(pids) - before
    if sha256(stored) != source_sha:
        raise SystemExit(f"{label}: the stored file differs")
    os.remove(stored)
    gib = size / (1 << 30)
    return label, size / seconds / 1e6, cpu / gib, peak_kb(pids) / 1024


def tus_python(base, source, size, chunk=8 << 20, name="tuspy.bin", digest=False):
    """The protocol's requests alone, one 8 MiB PATCH after another on one connection."""
    import http.client
    host, port = base.rsplit("/", 1)[1].split(":")
    conn = http.client.HTTPConnection(host, int(port), timeout=120)
    conn.request("POST", "/files/", headers={"Tus-Resumable": "1.0.0", "Upload-Length": str(size),
                                             "Upload-Metadata": "filename " + base64.b64encode(name.encode()).decode()})
    answer = conn.getresponse()
    answer.read()
    location = answer.getheader("Location")
    offset = 0
    with open(source, "rb") as f:
        while offset < size:
            body = f.read(chunk)
            asked = {"Want-Repr-Digest": "sha-256=10"} if digest else {}
            conn.request("PATCH", location, body=body, headers={
                "Tus-Resumable": "1.0.0", "Upload-Offset": str(offset),
                "Content-Type": "application/offset+octet-stream", **asked})
            answer = conn.getresponse()
            answer.read()
            if answer.status != 204:
                raise SystemExit(f"tus PATCH answered {answer.status}")
            offset = int(answer.getheader("Upload-Offset"))
    conn.close()
    if digest and not answer.getheader("Repr-Digest"):
        print("tus: no digest in the last answer", file=sys.stderr)


def ours(binary, work, source, size, source_sha, hook=None):
    root = os.path.join(work, "root")
    os.makedirs(root)
    ftp_port, http_port = free_port(), free_port()
    server = subprocess.Popen([binary, "--bind", "127.0.0.1", "--port", str(ftp_port), "--http", str(http_port),
                               "--tls", "off", "--root", root, "--log", os.path.join(work, "log.txt"),
                               "--min-free-space", "0", "--passive",
                               *(["--on-upload", hook] if hook else [])],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        for line in server.stdout:
            if line.startswith("Listening on port"):
                break
        pids = [server.pid]
        base = f"http://127.0.0.1:{http_port}"
        rows = [
            measure("KestruneFTP, FTP (curl)", pids, lambda: subprocess.run(
                ["curl", "-sS", "-T", source, f"ftp://127.0.0.1:{ftp_port}/ftp.bin"], check=True),
                os.path.join(root, "ftp.bin"), source_sha, size),
            measure("KestruneFTP, HTTP PUT (curl)", pids, lambda: subprocess.run(
                ["curl", "-sS", "-f", "-T", source, "-o", "/dev/null", f"{base}/put.bin"], check=True),
                os.path.join(root, "put.bin"), source_sha, size),
            measure("KestruneFTP, tus 8 MiB chunks (tus-js-client)", pids, lambda: subprocess.run(
                ["node", TUS, f"{base}/files/", source, "tus.bin", str(8 << 20)], check=True,
                stdout=subprocess.DEVNULL),
                os.path.join(root, "tus.bin"), source_sha, size),
            measure("KestruneFTP, tus 8 MiB chunks (Python http.client)", pids,
                    lambda: tus_python(base, source, size), os.path.join(root, "tuspy.bin"),
                    source_sha, size),
            # The client asks for the stored file's SHA-256, as the drop page does.
            measure("KestruneFTP, HTTP PUT, SHA-256 asked (curl)", pids, lambda: subprocess.run(
                ["curl", "-sS", "-f", "-T", source, "-o", "/dev/null", "-H", "Want-Repr-Digest: sha-256=10",
                 f"{base}/putsha.bin"], check=True),
                os.path.join(root, "putsha.bin"), source_sha, size),
            measure("KestruneFTP, tus 8 MiB chunks, SHA-256 asked (Python http.client)", pids,
                    lambda: tus_python(base, source, size, name="tussha.bin", digest=True),
                    os.path.join(root, "tussha.bin"), source_sha, size),
        ]
    finally:
        server.terminate()
        server.wait(timeout=30)
    return rows


def nginx(work, source, size, source_sha):
    prefix = os.path.join(work, "nginx")
    root = os.path.join(prefix, "root")
    os.makedirs(os.path.join(prefix, "logs"))
    os.makedirs(root)
    port = free_port()
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        # Its workers write as the user that runs the benchmark, as KestruneFTP does.
        user = "user root root;" if os.geteuid() == 0 else ""
        f.write(f"""
{user}
worker_processes 1;
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {prefix}/body;
    client_max_body_size 0;
    server {{
        listen 127.0.0.1:{port};
        root {root};
        location / {{ dav_methods PUT; create_full_put_path on; }}
    }}
}}
""")
    server = subprocess.Popen(["nginx", "-p", prefix, "-c", conf], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        workers = [int(p) for p in subprocess.run(["pgrep", "-P", str(server.pid)],
                                                  capture_output=True, text=True).stdout.split()]
        return [measure("nginx dav, HTTP PUT (curl)", [server.pid, *workers], lambda: subprocess.run(
            ["curl", "-sS", "-f", "-T", source, "-o", "/dev/null", f"http://127.0.0.1:{port}/put.bin"],
            check=True), os.path.join(root, "put.bin"), source_sha, size)]
    finally:
        server.terminate()
        server.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--size", default="1G", help="bytes, or with K, M or G (default: 1G)")
    parser.add_argument("--work", default=None, help="where the files go (default: a temporary folder)")
    parser.add_argument("--on-upload", default=None, help="the server's upload hook: uploads are digested as they arrive")
    parser.add_argument("--no-nginx", action="store_true", help="leave out nginx's row")
    args = parser.parse_args()
    units = {"K": 10, "M": 20, "G": 30}
    size = int(args.size[:-1]) << units[args.size[-1]] if args.size[-1] in units else int(args.size)
    work = tempfile.mkdtemp(prefix="kes-httpbench-", dir=args.work)
    try:
        source = os.path.join(work, "source.bin")
        with open(source, "wb") as f:
            for _ in range(size // (1 << 20)):
                f.write(os.urandom(1 << 20))
            f.write(os.urandom(size % (1 << 20)))
        source_sha = sha256(source)
        rows = ours(args.binary, work, source, size, source_sha, args.on_upload)
        if not args.no_nginx:
            rows += nginx(work, source, size, source_sha)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"| upload of {args.size} | MB/s | CPU s per GiB | peak memory MB |")
    print("| --- | --- | --- | --- |")
    for label, rate, cpu, peak in rows:
        print(f"| {label} | {rate:.0f} | {cpu:.2f} | {peak:.1f} |")


if __name__ == "__main__":
    sys.exit(main())
