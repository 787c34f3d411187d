# SPDX-License-Identifier: Apache-2.0
"""The soak of the hostile-client benchmark: a long run of clients that never finish anything
properly, with the server's resident memory sampled as they come, which must level off once the
server has warmed up: a server that runs for months cannot keep anything for each client it
served.

Every session comes from one of many loopback addresses under one of many user names, so that
whatever the server keeps per address or per user fills up to its bound early on, and then does
one of these (a newcomer takes over from the session before it, which is the default mode's rule):
  - an upload cut short: a data connection reset after some bytes, or ABOR, or the control
    connection reset in the middle of the transfer;
  - a takeover in the middle of an upload: the next session arrives before this one has finished;
  - a control connection reset at once, or in the middle of a line;
  - AUTH TLS answered, then the handshake cut short after part of the client's first message;
  - passive ports asked for and never connected to, then QUIT or a reset.
"""
import os
import socket
import ssl
import struct
import time

TIMEOUT = 20
KINDS = ("reset data", "abort", "vanish mid-upload", "taken over", "reset at once",
         "reset mid-line", "cut handshake", "unused passive")
# Addresses and user names the sessions come from: more than any per-client record keeps.
ADDRESSES = [f"127.0.{a}.{b}" for a in (1, 2, 3) for b in range(1, 251)]
USERS = 1000
NAMES = 40


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Control:
    """A control connection from one address: raw lines out, reply lines in."""

    def __init__(self, port, address):
        self.sock = socket.socket()
        self.sock.settimeout(TIMEOUT)
        self.sock.bind((address, 0))
        self.sock.connect(("127.0.0.1", port))
        self.reader = self.sock.makefile("rb")
        self.reply()

    def reply(self):
        line = self.reader.readline()
        if not line.endswith(b"\r\n"):
            raise ConnectionError("the server hung up")
        while line[3:4] == b"-":
            line = self.reader.readline()
        return line.decode("utf-8", "replace").rstrip()

    def cmd(self, line):
        self.sock.sendall(line.encode() + b"\r\n")
        return self.reply()

    def login(self, user):
        self.cmd(f"USER {user}")
        return self.cmd("PASS x").startswith("230")

    def passive(self):
        """PASV's port, or None when the server refused."""
        reply = self.cmd("PASV")
        if not reply.startswith("227"):
            return None
        fields = reply[reply.index("(") + 1:reply.index(")")].split(",")
        return int(fields[4]) * 256 + int(fields[5])

    def close(self):
        self.reader.close()
        self.sock.close()

    def vanish(self):
        self.reader.close()
        reset(self.sock)


def handshake_start():
    """The first bytes a TLS client sends, fresh for each session."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def start_upload(port, ctl, address, name):
    """PASV, STOR and the data connection, with part of the file sent: the data socket, or None."""
    ctl.cmd("TYPE I")
    data_port = ctl.passive()
    if data_port is None:
        return None
    data = socket.socket()
    data.settimeout(TIMEOUT)
    data.bind((address, 0))
    data.connect(("127.0.0.1", data_port))
    if not ctl.cmd(f"STOR {name}").startswith("150"):
        data.close()
        return None
    data.sendall(os.urandom(4096))
    return data


def one_session(port, i):
    """Session i, of the kind its number picks; what the server does to it is its own business,
    as long as it answers the next session."""
    kind = KINDS[i % len(KINDS)]
    address = ADDRESSES[i % len(ADDRESSES)]
    ctl = Control(port, address)
    try:
        if kind == "reset at once":
            ctl.vanish()
            return
        if kind == "reset mid-line":
            ctl.sock.sendall(b"USER half-a-li")
            ctl.vanish()
            return
        if not ctl.login(f"user{i % USERS}"):
            raise AssertionError(f"session {i} was not let in")
        if kind == "cut handshake":
            if ctl.cmd("AUTH TLS").startswith("234"):
                start = handshake_start()
                ctl.sock.sendall(start[:len(start) // 2])
            ctl.vanish()
            return
        if kind == "unused passive":
            for _ in range(3):
                ctl.passive()
            if i % 2:
                ctl.cmd("QUIT")
            else:
                ctl.vanish()
            return
        data = start_upload(port, ctl, address, f"soak-{i % NAMES}.bin")
        if data is None:
            raise AssertionError(f"session {i} could not start its upload")
        if kind == "reset data":
            reset(data)
            ctl.reply()
        elif kind == "abort":
            ctl.sock.sendall(b"ABOR\r\n")
            ctl.reply()
            data.close()
        elif kind == "vanish mid-upload":
            ctl.vanish()
            reset(data)
        elif kind == "taken over":
            # A newcomer arrives first: the server drops this session, upload and all, and the
            # newcomer leaves as soon as it is in.
            newcomer = Control(port, ADDRESSES[(i + 1) % len(ADDRESSES)])
            try:
                newcomer.cmd("QUIT")
            finally:
                newcomer.close()
            data.close()
    finally:
        ctl.close()


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def soak(port, pid, sessions, samples=200, note=print):
    """Runs the sessions one after another; returns [(sessions done, resident KiB)], sampled
    evenly, the first before any session."""
    every = max(1, sessions // samples)
    found = [(0, resident_kib(pid))]
    started = time.monotonic()
    for i in range(sessions):
        try:
            one_session(port, i)
        except (OSError, ConnectionError) as error:
            raise AssertionError(f"session {i} ({KINDS[i % len(KINDS)]}): {error}") from error
        if (i + 1) % every == 0:
            found.append((i + 1, resident_kib(pid)))
        if (i + 1) % 10_000 == 0:
            note(f"soak: {i + 1:,} sessions, {time.monotonic() - started:.0f} s, "
                 f"{found[-1][1] / 1024:.1f} MB resident")
    return found


def growth_after(samples, warm_up):
    """How far resident memory rose after warm_up sessions, in KiB: the highest sample after it
    less the sample at it."""
    at = next(rss for done, rss in samples if done >= warm_up)
    return max(rss for done, rss in samples if done >= warm_up) - at


def draw(samples, warm_up, path, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axis = plt.subplots(figsize=(8, 3.6))
    axis.plot([done for done, _ in samples], [rss / 1024 for _, rss in samples], color="#1f4e79")
    axis.axvline(warm_up, color="black", linestyle="--", linewidth=1, label="end of warm-up")
    axis.set_xlabel("hostile sessions served")
    axis.set_ylabel("resident memory, MB")
    axis.set_ylim(bottom=0)
    axis.set_title(title, fontsize=10)
    axis.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
