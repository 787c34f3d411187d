# SPDX-License-Identifier: Apache-2.0
"""Where kestruneftpd's resident memory goes: each mapping's resident size (from smaps), idle and
after uploads, for one or more builds side by side, with the peak (VmHWM) of each.

    bench/daemon_memory.py build/Release/bin/kestruneftpd [other/kestruneftpd ...]

Each binary runs alone as the service would (TLS on with its own certificate, 16 clients allowed),
idle for a moment, then takes four uploads of 64 MiB at once and one more alone; every stored
file's SHA-256 is checked. --server-args adds to every binary's command line (such as
"--tls off", to see a server whose clients never ask for TLS).
"""
import argparse
import collections
import hashlib
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

import servers

MIB = 1024 * 1024


def smaps(pid):
    """mapping name -> resident KiB, the anonymous ones grouped by kind."""
    out = collections.Counter()
    name = ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                path = fields[5] if len(fields) > 5 else ""
                name = os.path.basename(path) if path.startswith("/") else (path or "[anonymous]")
            elif fields[0] == "Rss:":
                out[name] += int(fields[1])
    return out


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def upload(port, source, name):
    return subprocess.Popen(["curl", "--disable", "-sS", "-T", source, "--ftp-port", "127.0.0.1",
                             "--user", "bench:bench", f"ftp://127.0.0.1:{port}/{name}"])


def measure(binary, work, source, digest, extra=()):
    folder = os.path.join(work, "root")
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(work, "server.log")
    process = servers.Process([binary, "--bind", "127.0.0.1", "--port", "0", "--max-clients", "16",
                               "--root", folder, "--log", os.path.join(work, "commands.log"), *extra], log)
    try:
        port = servers._wait_for_port(process, binary, r"^Listening on port (\d+)")
        time.sleep(2)
        idle = smaps(process.pid), status_kib(process.pid, "VmRSS:")
        clients = [upload(port, source, f"at-once{i}.bin") for i in range(4)]
        if any(c.wait(timeout=300) for c in clients) or upload(port, source, "alone.bin").wait(300):
            raise RuntimeError(f"an upload to {binary} failed")
        for name in [f"at-once{i}.bin" for i in range(4)] + ["alone.bin"]:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                if hashlib.file_digest(f, "sha256").hexdigest() != digest:
                    raise RuntimeError(f"{binary} stored {name} with different bytes")
            os.remove(path)
        time.sleep(2)
        after = smaps(process.pid), status_kib(process.pid, "VmRSS:")
        return idle, after, status_kib(process.pid, "VmHWM:")
    finally:
        process.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--server-args", default="", help="more options for every binary")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="memory-", dir=os.path.join(os.path.dirname(os.path.abspath(__file__))))
    source = os.path.join(work, "source.bin")
    with open(source, "wb") as f:
        f.write(os.urandom(64 * MIB))
    with open(source, "rb") as f:
        digest = hashlib.file_digest(f, "sha256").hexdigest()
    results = []
    try:
        for i, binary in enumerate(args.binaries):
            results.append(measure(binary, os.path.join(work, str(i)), source, digest,
                                   shlex.split(args.server_args)))
    finally:
        subprocess.run(["rm", "-rf", work])
    names = sorted({n for idle, after, _ in results for n in (*idle[0], *after[0])},
                   key=lambda n: -max(max(idle[0][n], after[0][n]) for idle, after, _ in results))
    heads = [f"{os.path.relpath(b)} {when}" for b in args.binaries for when in ("idle", "after")]
    print("| mapping, resident KiB | " + " | ".join(heads) + " |")
    print("|---|" + "---:|" * len(heads))
    for name in names:
        cells = [str(r[k][0].get(name, 0)) for r in results for k in (0, 1)]
        if any(c != "0" for c in cells):
            print(f"| {name} | " + " | ".join(cells) + " |")
    print("| **VmRSS** | " + " | ".join(f"**{r[k][1]}**" for r in results for k in (0, 1)) + " |")
    print("| **peak (VmHWM)** | " + " | ".join(f"{r[2]}" for r in results for _ in (0, 1)) + " |")


if __name__ == "__main__":
    sys.exit(main())
