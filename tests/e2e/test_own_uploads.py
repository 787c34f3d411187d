# SPDX-License-Identifier: Apache-2.0
"""End-to-end: with --list-own-uploads, sync tools find what they stored and send only the rest;
no one else ever sees those files, and without the option listings stay folders only."""
import ftplib
import io
import os
import random
import re
import socket
import struct
import subprocess
import tempfile
import unittest

from harness import (TIMEOUT, Server, ServerTestCase, assert_tree_stored, lftp, make_tree,
                     reset_and_close, run_client, wait_for_size)


def uploads_logged(server):
    """The STOR and APPE lines of the command log, in order."""
    with open(server.log, "rb") as log:
        lines = log.read().decode("utf-8", "replace").replace("\r\n", "\n").split("\n")
    return [line for line in lines if re.search(r"(^|- )(STOR|APPE) ", line)]


def rclone_copy(server, local, remote):
    obscured = subprocess.run(["rclone", "obscure", "secret"], capture_output=True, text=True,
                              check=True).stdout.strip()
    target = f":ftp,host=127.0.0.1,port={server.port},user=bob,pass={obscured}:{remote}"
    return run_client(["rclone", "copy", "--stats-one-line", "-v", "--retries", "1", "--ftp-concurrency", "4",
                       "--low-level-retries", "1", local, target])


class OwnUploadsTest(ServerTestCase):
    server_args = ("--passive", "--list-own-uploads", "--max-clients", "16")

    def test_rclone_copies_a_tree_and_a_second_run_sends_nothing(self):
        with tempfile.TemporaryDirectory(prefix="kes-tree-") as scratch:
            tree = make_tree(scratch)
            first = rclone_copy(self.server, scratch, "sync")
            self.assertEqual(first.returncode, 0, first.stderr[-3000:])
            assert_tree_stored(self, tree, os.path.join(self.server.root, "sync"))
            self.assertEqual(len(uploads_logged(self.server)), len(tree))
            second = rclone_copy(self.server, scratch, "sync")
            self.assertEqual(second.returncode, 0, second.stderr[-3000:])
            self.assertEqual(len(uploads_logged(self.server)), len(tree), "the second run sent files")

    def cut(self, name, content):
        """Sends half of content as name, in a new folder, and vanishes as a killed client does."""
        client = self.server.ftp()
        client.mkd(os.path.dirname(name))
        conn = client.transfercmd(f"STOR {name}")
        half = len(content) // 2
        conn.sendall(content[:half])
        folder, base = os.path.split(os.path.join(self.server.root, name))
        wait_for_size(os.path.join(folder, f".{base}.part"), half)
        reset_and_close(conn)
        client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        client.close()
        return half

    def test_lftp_mirror_continue_sends_only_what_is_missing_after_a_cut(self):
        with tempfile.TemporaryDirectory(prefix="kes-tree-") as scratch:
            local = os.path.join(scratch, "tree")
            tree = make_tree(local, 40)
            tree["d1/big.bin"] = random.Random(5).randbytes(1 << 20)
            with open(os.path.join(local, "d1/big.bin"), "wb") as out:
                out.write(tree["d1/big.bin"])
            # Made well before it is sent, as a file a mirror resumes is.
            made = os.path.getmtime(os.path.join(local, "d1/big.bin")) - 3600
            os.utime(os.path.join(local, "d1/big.bin"), (made, made))
            # The first run sends the top files only; then the big file's upload is cut halfway.
            done = lftp(self.server, f"mirror -R --no-recursion {local} mirror")
            self.assertEqual(done.returncode, 0, done.stderr)
            sent_first = len(uploads_logged(self.server))
            self.assertEqual(sent_first, sum("/" not in path for path in tree))
            kept = self.cut("mirror/d1/big.bin", tree["d1/big.bin"])
            sent_before = len(uploads_logged(self.server))
            done = lftp(self.server, f"mirror -R --continue {local} mirror")
            self.assertEqual(done.returncode, 0, done.stderr)
            again = uploads_logged(self.server)[sent_before:]
            missing = [path for path in tree if "/" in path]
            self.assertEqual(len(again), len(missing), again)
            with open(self.server.log, "rb") as log:
                big = [line for line in log.read().decode().split("\r\n") if "big.bin" in line or "REST" in line]
            self.assertIn(f"REST {kept}", " ".join(big), big)
            assert_tree_stored(self, tree, os.path.join(self.server.root, "mirror"))

    def listed(self, client, folder):
        """NLST, LIST, MLSD and MLST of folder/a.bin as client sees them."""
        names = client.nlst(folder)
        lines = []
        client.retrlines(f"LIST {folder}", lines.append)
        machine = [name for name, _ in client.mlsd(folder)]
        try:
            single = client.sendcmd(f"MLST {folder}/a.bin")
        except ftplib.error_perm as refused:
            single = str(refused)
        return names, lines, machine, single

    def test_only_the_same_address_and_user_see_the_files_while_they_are_as_stored(self):
        with self.server.ftp() as bob:
            bob.mkd("box")
            bob.storbinary("STOR box/a.bin", io.BytesIO(b"bob's"))
        own = Server("--passive", "--max-clients", "4")  # without the option: folders only
        self.addCleanup(own.close)
        with own.ftp() as before:
            before.mkd("box")
            before.storbinary("STOR box/a.bin", io.BytesIO(b"bob's"))

        def connect(server, user, source="127.0.0.1"):
            client = ftplib.FTP(timeout=TIMEOUT)
            client.connect(server.host, server.port, source_address=(source, 0))
            client.set_pasv(False)
            client.login(user, "secret")
            return client

        # (label, server, user, source address, sees the file)
        cases = [("the same address and user, a new session", self.server, "bob", "127.0.0.1", True),
                 ("another user name", self.server, "alice", "127.0.0.1", False),
                 ("another address", self.server, "bob", "127.0.0.2", False),
                 ("without the option", own, "bob", "127.0.0.1", False)]
        for label, server, user, source, sees in cases:
            with self.subTest(label), connect(server, user, source) as client:
                names, lines, machine, single = self.listed(client, "box")
                self.assertEqual(names, ["a.bin"] if sees else [])
                self.assertEqual(len(lines), 1 if sees else 0, lines)
                if sees:
                    self.assertRegex(lines[0], r"^-rw-rw-rw- +1 anonymou_ftp ftp +5 \w{3} \d\d \d\d:\d\d a\.bin$")
                    self.assertRegex(single, r"^250-")
                    self.assertIn("type=file;", single)
                    self.assertIn("size=5;", single)
                else:
                    self.assertRegex(single, r"^550 ")
                self.assertEqual(machine, ["a.bin"] if sees else [])
        # Replaced by someone else, the file is no longer the one bob stored.
        with connect(self.server, "alice") as alice:
            alice.storbinary("STOR box/a.bin", io.BytesIO(b"alice's"))
        with connect(self.server, "bob") as bob:
            self.assertEqual(bob.nlst("box"), [])


if __name__ == "__main__":
    unittest.main()
