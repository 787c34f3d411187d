# SPDX-License-Identifier: Apache-2.0
"""Soak: many sessions with uploads, after which the server's descriptors and memory are back to a baseline.

Usage: soak.py [--sessions N] [--baseline N] [--minutes M]. Linux only (reads /proc)."""
import argparse
import hashlib
import os
import sys
import time

from kit import Control, Server, listing, resident_kib, upload

# Memory the server may gain over the run: allocator slack, not a leak. A leak of 200 bytes a
# session exceeds it over the full soak's 10,000 sessions, and of 600 over the test command's 2,000.
RSS_SLACK_KIB = 1024


def open_fds(pid):
    # Each worker thread that syncs uploads holds a wakeup eventfd while it lives, and the pool
    # starts and retires threads as it likes: count what sessions open (sockets, files, pipes).
    return sum(1 for target in fd_targets(pid) if target != "anon_inode:[eventfd]")


def fd_targets(pid):
    """What each open descriptor names, so that a failure says which one was left open."""
    targets = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            targets.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return sorted(targets)


def payload(i):
    """A few KiB that differ per session, so a mixed-up file shows."""
    seed = hashlib.sha256(str(i).encode()).digest()
    return seed * (64 + i % 64)


def one_session(server, i):
    """Logs in, uploads one file, sometimes lists and makes a folder, then leaves; every tenth
    client drops the connection without QUIT."""
    ctl = Control(server)
    try:
        name = f"soak-{i % 50}.bin"
        data = payload(i)
        replies = upload(ctl, name, data)
        if replies[-1] != "226 Completed...":
            raise AssertionError(f"session {i}: upload answered {replies}")
        if i % 7 == 0:
            ctl.cmd(f"MKD d{i % 5}")
            replies, _ = listing(ctl)
            if replies[-1] != "226 Completed...":
                raise AssertionError(f"session {i}: LIST answered {replies}")
        if i % 10 == 9:
            ctl.vanish()
            return name, data
        if ctl.cmd("QUIT") != "221 Goodbye.":
            raise AssertionError(f"session {i}: QUIT not answered")
        return name, data
    finally:
        ctl.close()


def settle(pid, expected_fds, seconds=5):
    """The last client's sockets close a moment after it leaves."""
    deadline = time.monotonic() + seconds
    while open_fds(pid) > expected_fds and time.monotonic() < deadline:
        time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sessions", type=int, default=2000)
    parser.add_argument("--baseline", type=int, default=100)
    parser.add_argument("--minutes", type=float, default=30)
    args = parser.parse_args()

    server = Server()
    try:
        pid = server.proc.pid
        start = time.monotonic()
        deadline = start + args.minutes * 60
        base_fds = base_rss = None
        for i in range(args.sessions):
            if time.monotonic() > deadline:
                raise AssertionError(f"out of time after {i} sessions")
            name, data = one_session(server, i)
            if i % 100 == 99:
                with open(os.path.join(server.root, name), "rb") as f:
                    if f.read() != data:
                        raise AssertionError(f"session {i}: {name} does not hold what was sent")
            if i + 1 == args.baseline:
                settle(pid, 0, seconds=0.5)
                base_fds, base_rss = open_fds(pid), resident_kib(pid)
                base_targets = fd_targets(pid)
        elapsed = time.monotonic() - start
        settle(pid, base_fds)
        fds, rss = open_fds(pid), resident_kib(pid)
        print(f"{args.sessions} sessions in {elapsed:.1f} s ({args.sessions / elapsed:.0f}/s); "
              f"after {args.baseline}: {base_fds} fds, {base_rss} KiB resident; "
              f"at the end: {fds} fds, {rss} KiB resident ({rss - base_rss:+d} KiB)")
        stray = [n for n in os.listdir(server.root) if not (n.startswith("soak-") or n.startswith("d"))]
        failures = []
        if fds != base_fds:
            failures.append(f"open file descriptors went from {base_fds} to {fds}: "
                            f"{base_targets} then {fd_targets(pid)}")
        if rss > base_rss + RSS_SLACK_KIB:
            failures.append(f"resident memory grew by {rss - base_rss} KiB")
        if stray:
            failures.append(f"files left in the upload root: {stray[:5]}")
        if server.proc.poll() is not None:
            failures.append("the server died")
        code = server.stop()
        if code != 0:
            failures.append(f"the server exited with {code}")
    finally:
        server.close()
    for failure in failures:
        print("FAIL:", failure)
    print(f"soak: {0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
