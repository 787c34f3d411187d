# SPDX-License-Identifier: Apache-2.0
"""End-to-end: uploads cut short are kept as partial files and resumed by real clients."""
import ftplib
import hashlib
import io
import os
import random
import socket
import struct
import tempfile
import time
import unittest

from harness import Server, ServerTestCase, curl, lftp, reset_and_close, wait_for_size

WHOLE = random.Random(11).randbytes(20 * 1024 * 1024)
CUT = 8 * 1024 * 1024
# What the server may still hold in its file buffer, unwritten, while an upload runs.
BUFFERED = 64 * 1024
INVALID_REST = "554 Requested action not taken: invalid REST parameter."
ONLY_INTERRUPTED = "550 Only an interrupted upload can be appended to; send the whole file with STOR."


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class ResumeTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        local = tempfile.TemporaryDirectory(prefix="kes-src-")
        self.addCleanup(local.cleanup)
        self.source = os.path.join(local.name, "whole.bin")
        with open(self.source, "wb") as out:
            out.write(WHOLE)

    def path(self, name):
        return os.path.join(self.server.root, name)

    def read(self, name):
        with open(self.path(name), "rb") as stored:
            return stored.read()

    def logged(self):
        with open(self.server.log, "rb") as log:
            return log.read().decode("utf-8", "replace").split("\r\n")

    def cut(self, name):
        """Sends the first CUT bytes of WHOLE as name and vanishes as a killed client does, both
        connections reset; returns the size the server then reports for name."""
        client = self.server.ftp()
        conn = client.transfercmd(f"STOR {name}")
        conn.sendall(WHOLE[:CUT])
        wait_for_size(self.path(f".{name}.part"), CUT - BUFFERED)
        reset_and_close(conn)
        client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        client.close()
        with self.server.ftp() as after:  # takes over from the cut session if it is still there
            kept = after.size(name)
        self.assertGreaterEqual(kept, CUT - BUFFERED)
        self.assertLessEqual(kept, CUT)
        self.assertEqual(self.read(f".{name}.part"), WHOLE[:kept])
        self.assertFalse(os.path.exists(self.path(name)), "a cut upload is never the file itself")
        return kept

    def test_cut_upload_resumed_by_each_client_sends_only_the_rest_and_ends_byte_exact(self):
        def with_curl(name, kept):
            done = curl(self.server, "-C", "-", "-T", self.source, "-w", "%{size_upload}", path=name)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(int(done.stdout), len(WHOLE) - kept, "curl sent only the rest")
            return [f"SIZE {name}", f"APPE {name}"]

        def with_lftp(name, kept):
            done = lftp(self.server, f"put -c {self.source} -o {name}")
            self.assertEqual(done.returncode, 0, done.stderr)
            return [f"SIZE {name}", f"REST {kept}", f"STOR {name}"]

        def with_ftplib(name, kept):
            with self.server.ftp() as client, open(self.source, "rb") as data:
                data.seek(kept)
                self.assertEqual(client.storbinary(f"STOR {name}", data, rest=kept), "226 Completed...")
            return [f"REST {kept}", f"STOR {name}"]

        # Had a client sent the whole file after the restart, the result would be too long; so a
        # byte-exact file after a resuming command shows that only the rest was sent.
        for label, resume in [("curl -C -", with_curl), ("lftp put -c", with_lftp), ("ftplib rest=", with_ftplib)]:
            with self.subTest(client=label):
                name = label.split()[0] + ".bin"
                kept = self.cut(name)
                before = len(self.logged())
                commands = resume(name, kept)
                new_lines = self.logged()[before - 1:]
                self.assertEqual([line for line in new_lines if line in commands], commands, new_lines)
                self.assertEqual(sha256(self.read(name)), sha256(WHOLE))
                self.assertFalse(os.path.exists(self.path(f".{name}.part")))
                with self.server.ftp() as client:
                    self.assertEqual(client.sendcmd(f"SIZE {name}"), f"213 {len(WHOLE)}")
        self.assertEqual(sorted(os.listdir(self.server.root)), ["curl.bin", "ftplib.bin", "lftp.bin"])

    def test_abort_keeps_what_arrived_and_appe_goes_on_from_there(self):
        earlier = b"the earlier version\n" * 5000
        with self.server.ftp() as client:
            client.storbinary("STOR keep.bin", io.BytesIO(earlier))
            with client.transfercmd("STOR keep.bin") as conn:
                conn.sendall(WHOLE[:CUT])
                wait_for_size(self.path(".keep.bin.part"), CUT - BUFFERED)
                self.assertEqual(client.abort(), "426 Connection closed; transfer aborted.")
            self.assertEqual(client.getresp(), "226 Abort successful.")
            kept = client.size("keep.bin")
            self.assertGreaterEqual(kept, CUT - BUFFERED)
            self.assertEqual(self.read(".keep.bin.part"), WHOLE[:kept])
            self.assertEqual(self.read("keep.bin"), earlier)
            self.assertEqual(client.storbinary("APPE keep.bin", io.BytesIO(WHOLE[kept:])), "226 Completed...")
        self.assertEqual(sha256(self.read("keep.bin")), sha256(WHOLE))
        self.assertEqual(os.listdir(self.server.root), ["keep.bin"])

    def test_a_finished_file_is_never_continued_by_another_upload_only_replaced_whole(self):
        earlier = b"the earlier version\n"
        with self.server.ftp() as client:
            client.storbinary("STOR f.bin", io.BytesIO(earlier))
            # Within, at and past its end: a finished file is no upload's start, and none of it is
            # copied anywhere.
            for rest in (4, len(earlier), len(earlier) + 1):
                with self.subTest(rest=rest):
                    with self.assertRaises(ftplib.error_perm) as refused:
                        client.storbinary("STOR f.bin", io.BytesIO(b"tail"), rest=rest)
                    self.assertEqual(str(refused.exception), INVALID_REST)
            with self.assertRaises(ftplib.error_perm) as refused:
                client.storbinary("APPE f.bin", io.BytesIO(b"tail"))
            self.assertEqual(str(refused.exception), ONLY_INTERRUPTED)
            with self.assertRaises(ftplib.error_perm) as refused:
                client.storbinary("STOR new.bin", io.BytesIO(b"tail"), rest=1)
            self.assertEqual(str(refused.exception), INVALID_REST)
            self.assertEqual(self.read("f.bin"), earlier)
            self.assertEqual(os.listdir(self.server.root), ["f.bin"], "nothing else stored")
            # A restart at 0, or APPE to a new name, is a whole file.
            self.assertEqual(client.storbinary("STOR f.bin", io.BytesIO(b"whole"), rest=0), "226 Completed...")
            self.assertEqual(self.read("f.bin"), b"whole")
            self.assertEqual(client.storbinary("APPE g.bin", io.BytesIO(b"new")), "226 Completed...")
            self.assertEqual(self.read("g.bin"), b"new")
        self.assertEqual(sorted(os.listdir(self.server.root)), ["f.bin", "g.bin"])


    def test_names_of_up_to_255_bytes_upload_and_resume(self):
        for length in (250, 255):
            name = "n" * length
            with self.subTest(length=length), self.server.ftp() as client:
                with client.transfercmd(f"STOR {name}") as conn:
                    conn.sendall(b"x" * 1000)
                    wait_for_size(self.path(".h-" + hashlib.sha256(name.encode()).hexdigest() + ".part"), 1000)
                    self.assertEqual(client.abort(), "426 Connection closed; transfer aborted.")
                self.assertEqual(client.getresp(), "226 Abort successful.")
                self.assertEqual(client.size(name), 1000)
                self.assertEqual(client.storbinary(f"APPE {name}", io.BytesIO(b"y" * 24)), "226 Completed...")
                self.assertEqual(self.read(name), b"x" * 1000 + b"y" * 24)


class SweepTest(unittest.TestCase):
    def test_partial_files_untouched_for_seven_days_are_removed_at_start(self):
        root = tempfile.TemporaryDirectory(prefix="kes-root-")
        self.addCleanup(root.cleanup)
        now = time.time()
        ages = {".old.bin.part": 8, "sub/.old.bin.part-a1B2c3": 8, ".recent.bin.part": 6, "old.bin": 30,
                "sub/old.part": 30}
        for name, days in ages.items():
            path = os.path.join(root.name, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(b"left behind")
            os.setxattr(path, "user.kestrune.partial", b"1")  # as the server marks the files it makes
            os.utime(path, (now - days * 86400, now - days * 86400))
        server = Server(root=root.name)
        self.addCleanup(server.close)
        removed = ["/.old.bin.part", "/sub/.old.bin.part-a1B2c3"]
        for shown in removed:
            server.wait_for_line(f"^Partial file removed, untouched for 7 days - {shown}$")
        self.assertEqual(len([line for line in server.lines if line.startswith("Partial file removed")]), 2)
        for name in ages:
            self.assertEqual(os.path.exists(os.path.join(root.name, name)), "/" + name not in removed, name)


if __name__ == "__main__":
    unittest.main()
