# SPDX-License-Identifier: Apache-2.0
"""End-to-end: several clients at once, each in its own session, and the ones turned away."""
import io
import os
import random
import re
import socket
import subprocess
import tempfile
import threading
import unittest

from harness import TIMEOUT, ServerTestCase, aioftp_upload, assert_tree_stored, make_tree, run_client


class SeveralClientsTest(ServerTestCase):
    server_args = ("--max-clients", "3", "--max-per-address", "2")

    def connect_from(self, source):
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=TIMEOUT,
                                        source_address=(source, 0))
        self.server.opened.append(sock)
        return sock, sock.makefile("rb")

    def stored(self, name):
        with open(os.path.join(self.server.root, name), "rb") as stored:
            return stored.read()

    def test_clients_beyond_the_limits_are_turned_away_and_the_others_keep_working(self):
        first, first_reader = self.connect_from("127.0.0.1")
        second, second_reader = self.connect_from("127.0.0.1")
        for reader in (first_reader, second_reader):
            self.assertTrue(reader.readline().startswith(b"220 "))
        cases = [
            ("a third from the same address", "127.0.0.1",
             b"421 Too many connections from your address, try again later.\r\n"),
            ("the third from another address", "127.0.0.2", b"220 "),
            ("a fourth client", "127.0.0.3", b"421 Too many users, try again later.\r\n"),
        ]
        for label, source, expected in cases:
            with self.subTest(label):
                sock, reader = self.connect_from(source)
                self.assertTrue(reader.readline().startswith(expected))
                if expected.startswith(b"421"):
                    self.assertEqual(reader.readline(), b"", "closed after the 421")
        for sock, reader in ((first, first_reader), (second, second_reader)):
            sock.sendall(b"USER bob\r\nPASS x\r\nPWD\r\n")
            replies = [reader.readline() for _ in range(3)]
            self.assertEqual(replies[2], b'257 "/" is current directory.\r\n')
        # One that leaves makes room for its address again.
        first.sendall(b"QUIT\r\n")
        self.assertTrue(first_reader.readline().startswith(b"221 "))
        self.assertEqual(first_reader.readline(), b"", "closed after QUIT")
        _, reader = self.connect_from("127.0.0.1")
        self.assertTrue(reader.readline().startswith(b"220 "))

    def test_each_session_has_its_own_working_directory_and_says_whose_lines_are_whose(self):
        with self.server.ftp() as one, self.server.ftp() as two:
            one.mkd("a")
            one.cwd("a")
            self.assertEqual(one.pwd(), "/a")
            self.assertEqual(two.pwd(), "/")
            port = one.sock.getsockname()[1]
        line = self.server.wait_for_line(rf"^127\.0\.0\.1:{port} - Directory created - /a$")
        self.assertTrue(line)
        with open(self.server.log, "rb") as log:
            self.assertIn(f"127.0.0.1:{port} - MKD a\r\n".encode(), log.read())

    def test_concurrent_uploads_arrive_whole(self):
        large = [random.Random(i).randbytes(8 * 1024 * 1024 + 1 + 2 * i) for i in range(2)]
        # Small ones end at about the same time: both wait on one sync of their folder, or two.
        small = [random.Random(i).randbytes(1024 + i) for i in range(2)]
        cases = [("different names", ["one.bin", "two.bin"], large),
                 ("the same name", ["same.bin", "same.bin"], large),
                 ("small files in one folder", ["little1.bin", "little2.bin"], small)]
        for label, names, contents in cases:
            with self.subTest(label):
                replies = [None, None]
                clients = [self.server.ftp(), self.server.ftp()]
                # Both data connections are open and sending before either finishes.
                conns = [client.transfercmd(f"STOR {name}") for client, name in zip(clients, names)]

                def send(i):
                    conns[i].sendall(contents[i])
                    conns[i].close()
                    replies[i] = clients[i].voidresp()

                threads = [threading.Thread(target=send, args=(i,)) for i in range(2)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join(TIMEOUT)
                for client in clients:
                    client.quit()
                self.assertEqual(replies, ["226 Completed...", "226 Completed..."])
                stored = {name: self.stored(name) for name in names}
                if names[0] != names[1]:
                    self.assertEqual([stored[name] for name in names], contents)
                else:
                    self.assertIn(stored[names[0]], contents, "one whole upload, not a mix")
                leftovers = [n for n in os.listdir(self.server.root) if not re.fullmatch(r"\w+\.bin", n)]
                self.assertEqual(leftovers, [])

    def test_quit_of_one_client_leaves_the_others_served(self):
        with self.server.ftp() as staying:
            with self.server.ftp() as leaving:
                leaving.quit()
            self.server.wait_for_line(r"User disconnected: -  bob - ")
            self.assertEqual(staying.pwd(), "/")
            with self.server.ftp() as newcomer:
                self.assertEqual(newcomer.pwd(), "/")


# basic-ftp walks a tree with CWD into each folder and CDUP back out of it.
BASIC_FTP = """
const ftp = require("basic-ftp");
const [port, local, remote] = process.argv.slice(-3);
(async () => {
    const client = new ftp.Client(30000);
    await client.access({host: "127.0.0.1", port: Number(port), user: "bob", password: "secret"});
    await client.uploadFromDir(local, remote);
    client.close();
})().catch(error => { console.error(error); process.exit(1); });
"""


def basic_ftp(port, local, remote):
    modules = subprocess.run(["npm", "root", "-g"], capture_output=True, text=True).stdout.strip()
    return run_client(["env", f"NODE_PATH={modules}", "node", "-e", BASIC_FTP, "--", str(port), local, remote])


def wput(port, local, remote):
    # wput sends the folder under the name it is given, from where it runs. It ends its TLS data
    # connections without close_notify, which the server takes for a cut upload.
    parent, name = os.path.split(local)
    return run_client(["wput", "--disable-tls", name, f"ftp://bob:secret@127.0.0.1:{port}/{remote}/"], cwd=parent)


def aioftp(port, local, remote):
    return aioftp_upload(port, local, remote, 100)


class FolderTreeClientsTest(ServerTestCase):
    """Real clients upload a tree of 200 files in nested folders, each into a folder of its own
    that does not exist yet: every file arrives byte for byte and nothing else is left."""

    server_args = ("--passive",)

    def test_clients_upload_a_nested_tree(self):
        with tempfile.TemporaryDirectory(prefix="kes-tree-") as scratch:
            local = os.path.join(scratch, "tree")
            tree = make_tree(local)
            # (client, the remote folder it is told, where the tree lands)
            cases = [("basic-ftp uploadFromDir", basic_ftp, "basic/tree", "basic/tree"),
                     ("wput", wput, "wput", "wput/tree"),
                     ("aioftp into a new folder", aioftp, "aio", "aio")]
            for label, client, remote, lands in cases:
                with self.subTest(label):
                    done = client(self.server.port, local, remote)
                    self.assertEqual(done.returncode, 0, done.stdout[-2000:] + done.stderr[-2000:])
                    assert_tree_stored(self, tree, os.path.join(self.server.root, lands))


if __name__ == "__main__":
    unittest.main()
