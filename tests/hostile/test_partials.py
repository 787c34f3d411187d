# SPDX-License-Identifier: Apache-2.0
"""Partial files of cut uploads against a hostile client: they cannot fill the disk, lock other
clients out, remove files the server did not make, or lead a write outside the root."""
import os
import socket
import struct
import time
import unittest

from kit import TIMEOUT, Control, upload
from test_faults import FaultTestCase

MIB = 1 << 20
MARK = "user.kestrune.partial"


class ControlFrom(Control):
    """A control connection from another loopback address: another client as far as the server
    can tell."""

    def __init__(self, server, source):
        self.sock = socket.create_connection((server.host, server.port), timeout=TIMEOUT,
                                             source_address=(source, 0))
        self.reader = self.sock.makefile("rb")
        self.greeting = self.reply()
        assert self.cmd("USER eve").startswith("331"), "USER refused"
        assert self.cmd("PASS x").startswith("230"), "PASS refused"


class PortFrom:
    """An active-mode data port on one loopback address."""

    def __init__(self, source):
        self.sock = socket.create_server((source, 0), backlog=2)
        self.sock.settimeout(TIMEOUT)
        port = self.sock.getsockname()[1]
        self.line = f"PORT {source.replace('.', ',')},{port >> 8},{port & 255}"

    def accept(self):
        conn, _ = self.sock.accept()
        conn.settimeout(TIMEOUT)
        return conn

    def close(self):
        self.sock.close()


def make_old(path, days=8):
    then = time.time() - days * 86400
    os.utime(path, (then, then), follow_symlinks=False)


def wait_until(condition, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def size_of(path):
    try:
        return os.lstat(path).st_size
    except FileNotFoundError:
        return -1


def send_upload(ctl, name, payload, source="127.0.0.1", rest=None, cut_in=None):
    """An upload from source (after REST when given): returns the replies. With cut_in, a folder,
    waits for the payload to reach the partial file there and then resets the data connection,
    as a client cut off would."""
    def cut(conn):
        whole = (rest or 0) + len(payload)
        wait_until(lambda: size_of(os.path.join(cut_in, f".{name}.part")) >= whole, timeout=5)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    return upload(ctl, name, payload, port=PortFrom(source), rest=rest,
                  before_close=cut if cut_in is not None else None)


class PartialFilesOnASmallDisk(FaultTestCase):
    def test_one_address_cutting_uploads_cannot_lock_out_another(self):
        root = self.mounted("root", 64 * MIB)
        server, ctl = self.start(root, "--max-clients", "4")
        # Each cut leaves 4 MiB behind; 16 of them would fill the disk.
        for number in range(16):
            replies = send_upload(ctl, f"cut{number:02}.bin", os.urandom(4 * MIB), cut_in=root)
            self.assertEqual(replies[0], "150 Prepare to upload...", f"cut {number}")
        parts = [name for name in os.listdir(root) if name.endswith(".part")]
        kept = sum(size_of(os.path.join(root, name)) for name in parts)
        # The default bound on a 64 MiB disk: a quarter of it; the latest cuts are the ones kept.
        self.assertLessEqual(kept, 16 * MIB)
        self.assertIn(".cut15.bin.part", parts)
        server.wait_for_line(r"Partial file removed, over what one address may keep - /cut00\.bin$")

        other = ControlFrom(server, "127.0.0.2")
        self.addCleanup(other.close)
        payload = os.urandom(16 * MIB)
        self.assertEqual(send_upload(other, "mine.bin", payload, source="127.0.0.2"),
                         ["150 Prepare to upload...", "226 Completed..."])
        self.assertEqual(self.read(os.path.join(root, "mine.bin")), payload)

    def test_a_resume_that_finds_the_disk_full_keeps_what_it_went_on_from(self):
        root = self.mounted("root", 2 * MIB)
        server, ctl = self.start(root, "--min-free-space", "0")
        first = os.urandom(512 * 1024)
        self.assertEqual(send_upload(ctl, "big.bin", first, cut_in=root)[0], "150 Prepare to upload...")
        part = os.path.join(root, ".big.bin.part")
        self.assertEqual(self.read(part), first)
        # Another program takes the rest of the disk.
        with open(os.path.join(root, "filler"), "wb") as f:
            try:
                while True:
                    f.write(b"f" * 65536)
                    f.flush()
            except OSError:
                pass
        replies = send_upload(ctl, "big.bin", os.urandom(MIB), rest=len(first), cut_in=root)
        self.assertEqual(replies, ["150 Prepare to upload...", "452 Insufficient storage space."])
        self.assertEqual(self.read(part), first)
        # Once there is room again, the upload goes on from there.
        os.remove(os.path.join(root, "filler"))
        rest = os.urandom(1000)
        self.assertEqual(send_upload(ctl, "big.bin", rest, rest=len(first)),
                         ["150 Prepare to upload...", "226 Completed..."])
        self.assertEqual(self.read(os.path.join(root, "big.bin")), first + rest)


class TheSweep(FaultTestCase):
    def place(self, root, name, content=b"left here", marked=True):
        path = os.path.join(root, name)
        self.put(path, content)
        if marked:
            os.setxattr(path, MARK, b"1")
        make_old(path)
        return path

    def test_removes_old_partial_files_while_the_server_runs(self):
        root = os.path.join(self.top, "root")
        os.mkdir(root)
        server, ctl = self.start(root, "--partial-max-age", "2")
        self.assertEqual(send_upload(ctl, "late.bin", b"x" * 100000, cut_in=root)[0],
                         "150 Prepare to upload...")
        part = os.path.join(root, ".late.bin.part")
        self.assertTrue(os.path.exists(part))
        server.wait_for_line(r"^Partial file removed, untouched for 2 seconds - /\.late\.bin\.part$")
        self.assertFalse(os.path.exists(part))

    def test_a_partial_file_the_server_did_not_make_is_never_removed(self):
        root = os.path.join(self.top, "root")
        os.mkdir(root)
        foreign = self.place(root, ".foreign.bin.part", b"the operator's own", marked=False)
        made = self.place(root, ".made.bin.part")
        server, _ = self.start(root)
        # The start's sweep has gone by once the marked one is gone.
        server.wait_for_line(r"^Partial file removed, untouched for 7 days - /\.made\.bin\.part$")
        self.assertFalse(os.path.exists(made))
        self.assertEqual(self.read(foreign), b"the operator's own")

    def test_a_link_under_a_partial_name_never_leads_outside(self):
        root = os.path.join(self.top, "root")
        outside = os.path.join(self.top, "outside")
        os.mkdir(root)
        os.mkdir(outside)
        victim = os.path.join(outside, "victim.txt")
        self.put(victim, b"not yours\n")
        bait = os.path.join(root, ".bait.part")
        os.symlink(victim, bait)
        make_old(bait)
        self.place(root, ".made.bin.part")
        server, ctl = self.start(root)
        # The start's sweep has gone by the link once the marked file is gone.
        server.wait_for_line(r"^Partial file removed, untouched for 7 days - /\.made\.bin\.part$")
        # Nothing to resume from: the link is no partial file of the server's.
        self.assertEqual(ctl.cmd("SIZE bait"), "550 Could not get file size.")
        self.assertEqual(send_upload(ctl, "bait", b"more", rest=3),
                         ["554 Requested action not taken: invalid REST parameter."])
        self.assertEqual(send_upload(ctl, "bait", b"new\n"), ["150 Prepare to upload...", "226 Completed..."])
        self.assertEqual(self.read(os.path.join(root, "bait")), b"new\n")
        self.assertEqual(self.read(victim), b"not yours\n")
        self.assertTrue(os.path.islink(bait))
        self.assertFalse(any("bait" in line for line in server.lines if "removed" in line))


if __name__ == "__main__":
    unittest.main()
