# SPDX-License-Identifier: Apache-2.0
"""Raw control and active-mode data connections, and tree snapshots, for the hostile-client tests."""
import os
import socket
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import TIMEOUT, DataPort, Server  # noqa: E402,F401  (importable through the path above)


def resident_kib(pid):
    """The resident memory of a process (Linux)."""
    with open(f"/proc/{pid}/status") as f:
        return int(next(line for line in f if line.startswith("VmRSS:")).split()[1])


def reply_is_clear(line):
    """One reply line: a three-digit code, a blank or dash, and printable text."""
    return len(line) >= 4 and line[:3].isdigit() and line[3] in " -" and "\r" not in line


class Control:
    """A control connection that sends raw bytes and reads reply lines."""

    def __init__(self, server, login=True):
        self.sock = socket.create_connection((server.host, server.port), timeout=TIMEOUT)
        self.reader = self.sock.makefile("rb")
        self.greeting = self.reply()
        if login:
            assert self.cmd("USER bob").startswith("331"), "USER refused"
            assert self.cmd("PASS x").startswith("230"), "PASS refused"

    def send(self, data):
        self.sock.sendall(data)

    def reply(self):
        raw = self.reader.readline()
        if not raw.endswith(b"\r\n"):
            raise AssertionError(f"reply without CR LF: {raw!r}")
        return raw[:-2].decode("utf-8", "replace")

    def cmd(self, line):
        """Sends one line (str or bytes) with CR LF and returns the first reply."""
        self.send((line.encode("utf-8") if isinstance(line, str) else line) + b"\r\n")
        return self.reply()

    def close(self):
        self.reader.close()
        self.sock.close()

    def vanish(self):
        """Drops the connection with a reset, as a crashed client or a pulled cable would."""
        reset(self.sock)
        self.reader.close()


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def upload(ctl, name, payload, port=None, rest=None, before_close=None):
    """TYPE I, PORT, STOR name (after REST rest, when given), sends payload and closes: returns the
    replies to STOR. port: the listener to name (a DataPort by default); before_close(conn) runs
    once the payload is sent."""
    assert ctl.cmd("TYPE I") == "200 Set to Image"
    port = port or DataPort()
    try:
        assert ctl.cmd(port.line.strip()).startswith("200 Port completed")
        if rest is not None:
            assert ctl.cmd(f"REST {rest}").startswith("350")
        first = ctl.cmd(b"STOR " + (name.encode("utf-8") if isinstance(name, str) else name))
        if not first.startswith("150"):
            return [first]
        conn = port.accept()
        try:
            conn.sendall(payload)
        except OSError:
            pass  # the server may refuse mid-way; its reply says why
        if before_close:
            before_close(conn)
        conn.close()
        return [first, ctl.reply()]
    finally:
        port.close()


def listing(ctl):
    """PORT and LIST: returns (replies, names listed)."""
    port = DataPort()
    try:
        ctl.cmd(port.line.strip())
        first = ctl.cmd("LIST")
        if not first.startswith("150"):
            return [first], []
        data = port.receive_all()
        names = [line.split(b" ")[-1].decode() for line in data.split(b"\r\n") if line]
        return [first, ctl.reply()], names
    finally:
        port.close()


def snapshot(folder):
    """Every entry below folder (links not followed): path -> content, link target or "dir"."""
    tree = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path):
                tree[rel] = "link:" + os.readlink(path)
            elif os.path.isdir(path):
                tree[rel] = "dir"
            else:
                with open(path, "rb") as f:
                    tree[rel] = f.read()
    return tree


class Sandbox:
    """A temporary folder with the upload root and, beside it, a folder the client must not reach.

    The outside folder holds a file, and the root holds links pointing at both."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kes-hostile-")
        self.top = self._tmp.name
        self.root = os.path.join(self.top, "root")
        self.outside = os.path.join(self.top, "outside")
        os.makedirs(self.root)
        os.makedirs(self.outside)
        self.victim = os.path.join(self.outside, "victim.txt")
        with open(self.victim, "wb") as f:
            f.write(b"must survive\n")
        os.symlink(self.outside, os.path.join(self.root, "out"))
        os.symlink(self.victim, os.path.join(self.root, "victim-link.txt"))
        self.before = snapshot(self.outside)

    def outside_unchanged(self):
        return snapshot(self.outside) == self.before

    def files(self, folder=""):
        """The names in a folder of the root, sorted: a stray temporary file shows up here."""
        return sorted(os.listdir(os.path.join(self.root, folder)))

    def cleanup(self):
        self._tmp.cleanup()
