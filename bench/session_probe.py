#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Where one short session's time goes, and how long a large listing takes, against a server.

Short sessions: one ftplib client in active mode runs sessions one after another (connect, USER,
PASS, TYPE I, PORT, STOR of 1 KiB, QUIT) and times each step on the client's side; prints the
sessions per second and the median of each step. Listing: LIST of a folder of many folders in an
open session, from the command to the listing's last byte.

    session_probe.py --binary build/Release/bin/kestruneftpd [--eatmydata] [--sessions 500]
    session_probe.py --port 2121 --folder /srv/ftp --user u --password p   (a server already running)
"""
import argparse
import ftplib
import io
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time

STEPS = ["connect+220", "USER", "PASS", "TYPE I", "PORT", "STOR->150", "accept", "send+close",
         "->226", "QUIT", "close"]


def start_kestrune(binary, workdir, eatmydata):
    root = os.path.join(workdir, "root")
    os.makedirs(root, exist_ok=True)
    log = open(os.path.join(workdir, "server.log"), "w")
    argv = (["eatmydata"] if eatmydata else []) + [
        binary, "--bind", "127.0.0.1", "--port", "0", "--root", root,
        "--log", os.path.join(workdir, "commands.log")]
    if binary.endswith("kestruneftp"):
        argv.insert(argv.index(binary) + 1, "--headless")
    proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        with open(os.path.join(workdir, "server.log")) as f:
            match = re.search(r"^Listening on port (\d+)", f.read(), re.M)
        if match:
            return proc, int(match.group(1)), root
        time.sleep(0.05)
    proc.kill()
    raise RuntimeError("the server did not start")


def one_session(port, user, password, name, payload, times):
    t = [time.perf_counter()]
    client = ftplib.FTP()
    client.connect("127.0.0.1", port, timeout=20)
    t.append(time.perf_counter())
    client.sendcmd(f"USER {user}")
    t.append(time.perf_counter())
    client.voidcmd(f"PASS {password}")
    t.append(time.perf_counter())
    client.voidcmd("TYPE I")
    t.append(time.perf_counter())
    listener = client.makeport()
    t.append(time.perf_counter())
    client.putcmd(f"STOR {name}")
    reply = client.getresp()
    if not reply.startswith("1"):
        raise RuntimeError(reply)
    t.append(time.perf_counter())
    conn, _ = listener.accept()
    listener.close()
    t.append(time.perf_counter())
    conn.sendall(payload)
    conn.close()
    t.append(time.perf_counter())
    client.voidresp()
    t.append(time.perf_counter())
    client.voidcmd("QUIT")
    t.append(time.perf_counter())
    client.close()
    t.append(time.perf_counter())
    for i, step in enumerate(STEPS):
        times[step].append(t[i + 1] - t[i])
    times["total"].append(t[-1] - t[0])


def sessions(port, user, password, folder, count, tag):
    payload = bytes(range(256)) * 4
    times = {step: [] for step in STEPS + ["total"]}
    started = time.perf_counter()
    for i in range(count):
        one_session(port, user, password, f"{tag}{i}.bin", payload, times)
    rate = count / (time.perf_counter() - started)
    if folder:
        for i in range(count):
            path = os.path.join(folder, f"{tag}{i}.bin")
            with open(path, "rb") as f:
                if f.read() != payload:
                    raise RuntimeError(f"{path} holds other bytes than were sent")
            os.remove(path)
    return rate, times


def listing(port, user, password, folder, count):
    sub = os.path.join(folder, "list")
    if not os.path.isdir(sub) or len(os.listdir(sub)) != count:
        shutil.rmtree(sub, ignore_errors=True)
        os.makedirs(sub)
        for i in range(count):
            os.mkdir(os.path.join(sub, f"d{i:05}"))
    client = ftplib.FTP()
    client.connect("127.0.0.1", port, timeout=60)
    client.set_pasv(False)
    client.login(user, password)
    client.cwd("list")
    listener = client.makeport()
    started = time.perf_counter()
    client.sendcmd("LIST")
    conn, _ = listener.accept()
    listener.close()
    first = None
    size = 0
    with conn:
        while chunk := conn.recv(1 << 16):
            if first is None:
                first = time.perf_counter() - started
            size += len(chunk)
    seconds = time.perf_counter() - started
    client.voidresp()
    client.quit()
    return seconds, first, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary")
    parser.add_argument("--eatmydata", action="store_true")
    parser.add_argument("--port", type=int)
    parser.add_argument("--folder", help="where a running server stores uploads (to check them)")
    parser.add_argument("--user", default="bench")
    parser.add_argument("--password", default="bench")
    parser.add_argument("--sessions", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--list", type=int, default=0, help="also time LIST of this many folders")
    parser.add_argument("--list-rounds", type=int, default=15)
    parser.add_argument("--no-sessions", action="store_true")
    args = parser.parse_args()

    proc = None
    workdir = None
    port, folder = args.port, args.folder
    if args.binary:
        workdir = tempfile.mkdtemp(prefix="probe-", dir=os.environ.get("PROBE_DIR"))
        proc, port, folder = start_kestrune(args.binary, workdir, args.eatmydata)
    try:
        if not args.no_sessions:
            all_times = {step: [] for step in STEPS + ["total"]}
            rates = []
            for r in range(args.rounds):
                rate, times = sessions(port, args.user, args.password, folder, args.sessions, f"p{r}_")
                rates.append(rate)
                for step, values in times.items():
                    all_times[step].extend(values)
                print(f"round {r + 1}: {rate:7.0f} sessions/s")
            print(f"median {statistics.median(rates):7.0f} sessions/s over {args.rounds} rounds "
                  f"of {args.sessions}; load {os.getloadavg()[0]:.2f}")
            print(f"{'step':<12} {'median ms':>9} {'mean ms':>9} {'p90 ms':>9}")
            for step, values in all_times.items():
                values.sort()
                print(f"{step:<12} {statistics.median(values) * 1000:9.3f} "
                      f"{statistics.fmean(values) * 1000:9.3f} {values[len(values) * 9 // 10] * 1000:9.3f}")
        if args.list:
            results = [listing(port, args.user, args.password, folder, args.list)
                       for _ in range(args.list_rounds)]
            total = sorted(r[0] * 1000 for r in results)
            first = sorted(r[1] * 1000 for r in results)
            print(f"LIST of {args.list} folders ({results[0][2]} bytes): median {statistics.median(total):.1f} ms, "
                  f"min {total[0]:.1f}, first byte median {statistics.median(first):.2f} ms; "
                  f"load {os.getloadavg()[0]:.2f}")
    finally:
        if proc:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=10)
        if workdir:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
