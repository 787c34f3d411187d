# SPDX-License-Identifier: Apache-2.0
"""End-to-end: uploads with curl, lftp and ftplib in active mode, and how failed ones end."""
import filecmp
import ftplib
import hashlib
import io
import os
import random
import re
import shutil
import socket
import stat
import struct
import subprocess
import tempfile
import time
import unittest
from unittest import mock

import harness
from harness import (DataPort, Server, ServerTestCase, curl, lftp, login_raw, refusing_port, reset_and_close,
                     typed_ftp, wait_for_last_field, wait_for_size)

# Larger than the kernel's socket buffers and the server's read buffer, so the transfer has to
# pause and resume many times on the way to disk.
# What the server may still hold in its file buffer, unwritten, while an upload runs.
BUFFERED = 64 * 1024
LARGE = random.Random(3).randbytes(24 * 1024 * 1024 + 7)
PAYLOADS = [
    ("empty", b""),
    ("every byte value", bytes(range(256)) * 64),
    ("larger than the socket buffers", LARGE),
]


class Clients:
    """Each client stores local file `source` under the client path `name`, in image type, and
    returns (exit status, what it said): 0 only when the client took the upload as done."""

    @staticmethod
    def curl(test, source, name):
        done = curl(test.server, "-T", source, path=name)
        return done.returncode, done.stderr

    @staticmethod
    def lftp(test, source, name):
        done = lftp(test.server, f"put {source} -o {name}")
        return done.returncode, done.stderr

    @staticmethod
    def typed(program):
        """tnftp or inetutils-ftp, typed at with no "binary" command: the type is the client's
        own choice, which must come out as image type for a byte-exact file."""
        def upload(test, source, name):
            done = typed_ftp(test.server, program, f"put {source} {name}")
            said = done.stdout + done.stderr
            return (0 if re.search(rb"^226 Completed\.\.\.", said, re.M) else 1), said
        return upload

    @staticmethod
    def ftplib(test, source, name):
        try:
            with test.server.ftp() as client, open(source, "rb") as data:
                reply = client.storbinary(f"STOR {name}", data)
                return (0 if reply == "226 Completed..." else 1), reply
        except ftplib.all_errors as error:
            return 1, repr(error)

    ALL = [("curl", curl), ("lftp", lftp), ("ftplib", ftplib),
           ("tnftp", typed("tnftp")), ("inetutils-ftp", typed("inetutils-ftp"))]


class UploadTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.local = tempfile.TemporaryDirectory(prefix="kes-src-")
        self.addCleanup(self.local.cleanup)

    def source(self, name, content):
        path = os.path.join(self.local.name, name)
        with open(path, "wb") as out:
            out.write(content)
        return path

    def stored(self, *parts):
        with open(os.path.join(self.server.root, *parts), "rb") as stored:
            return stored.read()

    def test_each_client_stores_each_file_byte_for_byte(self):
        for client, upload in Clients.ALL:
            for label, content in PAYLOADS:
                with self.subTest(client=client, file=label):
                    name = f"{client}-{label.replace(' ', '-')}.bin"
                    start = len(self.server.lines)
                    status, said = upload(self, self.source(name, content), name)
                    self.assertEqual(status, 0, said)
                    stored = self.stored(name)
                    self.assertEqual(hashlib.sha256(stored).hexdigest(), hashlib.sha256(content).hexdigest(),
                                     f"{len(stored)} bytes stored of {len(content)}")
                    self.server.wait_for_line(f"^Ricezione file - {name}$", start)
                    self.server.wait_for_line(r"^End upload -  bob - ", start)
        expected = sorted(f"{c}-{label.replace(' ', '-')}.bin" for c, _ in Clients.ALL for label, _ in PAYLOADS)
        self.assertEqual(sorted(os.listdir(self.server.root)), expected)

    def test_shorter_upload_replaces_a_longer_one_exactly(self):
        for client, upload in Clients.ALL:
            with self.subTest(client=client):
                name = f"{client}.txt"
                self.assertEqual(upload(self, self.source("long", b"a much longer first version\n" * 1000), name)[0], 0)
                self.assertEqual(upload(self, self.source("short", b"short\n"), name)[0], 0)
                self.assertEqual(self.stored(name), b"short\n")

    def test_ascii_type_turns_cr_lf_into_lf_and_adds_nothing(self):
        cases = [
            ("lines", b"one\r\ntwo\r\n", b"one\ntwo\n"),
            ("no line end at the end", b"one\r\ntwo", b"one\ntwo"),
            ("bare CR and bare LF kept", b"a\rb\nc\r", b"a\rb\nc\r"),
            ("CR LF across many reads", b"x" * 65535 + b"\r\n" * 300000, b"x" * 65535 + b"\n" * 300000),
            ("empty", b"", b""),
        ]
        with self.server.ftp() as client:
            self.assertEqual(client.sendcmd("TYPE A"), "200 Set to ASCII")
            for label, sent, kept in cases:
                with self.subTest(case=label):
                    with client.transfercmd("STOR ascii.txt") as conn:
                        conn.sendall(sent)
                    self.assertEqual(client.voidresp(), "226 Completed...")
                    self.assertEqual(self.stored("ascii.txt"), kept)
            # The type holds until changed: image type takes the same bytes unchanged.
            client.sendcmd("TYPE I")
            client.storbinary("STOR image.txt", io.BytesIO(b"one\r\ntwo\r\n"))
            self.assertEqual(self.stored("image.txt"), b"one\r\ntwo\r\n")

        # lftp sends a local text file as CR LF lines; it comes back to the host's form. lftp takes
        # a new session to be in ASCII type already and never says so, while this server starts
        # every client in image type: the TYPE has to be sent by hand.
        text = b"first line\nsecond line\n\nlast line without end"
        done = lftp(self.server, f"quote TYPE A; put -a {self.source('notes.txt', text)} -o notes.txt")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.stored("notes.txt"), text)

    def test_failed_upload_is_answered_by_its_error(self):
        os.makedirs(os.path.join(self.server.root, "d", "e"))
        cases = [
            # (label, name, replies to STOR, status line, PWD after)
            ("folder missing: refused at once, back to the root", "sub/a.txt",
             [b"501 Error: 76, Path not found"],
             "NON SEI NELLA ROOT DEL SERVER (Root risettata al path dell'applicazione)", "/"),
            ("name of a folder", "e", [b"150 Prepare to upload...", b"501 Error: 21, Is a directory"],
             "Errore - 21, Is a directory", "/d"),
        ]
        for label, name, replies, status, pwd in cases:
            with self.subTest(case=label):
                sock, reader = self.server.raw()
                login_raw(sock, reader)
                data = DataPort()
                self.addCleanup(data.close)
                self.assertEqual(self.command(sock, reader, b"CWD d\r\n"), "250 set to Directory .../d")
                self.assertTrue(self.command(sock, reader, data.line).startswith("200 Port completed..."))
                start = len(self.server.lines)
                sock.sendall(f"STOR {name}\r\n".encode())
                self.assertEqual(reader.readline(), replies[0] + b"\r\n")
                if replies[0].startswith(b"150 "):
                    with data.accept() as conn:
                        conn.sendall(b"never stored")
                        for expected in replies[1:]:
                            self.assertEqual(reader.readline(), expected + b"\r\n")
                self.server.wait_for_line(f"^{re.escape(status)}$", start)
                self.assertEqual(self.command(sock, reader, b"PWD\r\n"), f'257 "{pwd}" is current directory.')
                # The failed upload is no longer pending: the next data connection carries a listing.
                self.assertTrue(self.command(sock, reader, data.line).startswith("200 "))
                self.assertEqual(self.command(sock, reader, b"LIST\r\n"), "150 Directory...")
                self.assertEqual(data.receive_all().endswith(b" d\r\n"), pwd == "/")
                self.assertEqual(reader.readline(), b"226 Completed...\r\n")
                sock.close()
        self.assertEqual(os.listdir(self.server.root), ["d"])
        self.assertEqual(os.listdir(os.path.join(self.server.root, "d")), ["e"])
        self.assertEqual(os.listdir(os.path.join(self.server.root, "d", "e")), [])

    def test_cut_upload_keeps_the_earlier_file_and_what_arrived_beside_it(self):
        def reset_data(client, conn):
            reset_and_close(conn)
            self.assertEqual(client.getline(), "501 Error: 104, Connection reset by peer")

        def quit_control(client, conn):
            self.assertEqual(client.sendcmd("QUIT"), "221 Goodbye.")
            conn.close()

        def new_client_takes_over(client, conn):
            with self.server.ftp() as other:
                other.sendcmd("PWD")
            conn.close()

        earlier = b"the earlier version\n" * 5000
        sent = b"half of a new version" * 50000
        for label, cut in [("data connection reset", reset_data), ("QUIT during the upload", quit_control),
                           ("another client takes over", new_client_takes_over)]:
            with self.subTest(cut=label):
                with self.server.ftp() as client:
                    client.storbinary("STOR keep.bin", io.BytesIO(earlier))
                    conn = client.transfercmd("STOR keep.bin")
                    conn.sendall(sent)
                    wait_for_size(os.path.join(self.server.root, ".keep.bin.part"), len(sent) - BUFFERED)
                    cut(client, conn)
                with self.server.ftp() as after:  # a round trip: the server has seen the cut
                    after.sendcmd("PWD")
                self.assertEqual(sorted(os.listdir(self.server.root)), [".keep.bin.part", "keep.bin"])
                self.assertEqual(self.stored("keep.bin"), earlier)
                kept = self.stored(".keep.bin.part")
                self.assertGreaterEqual(len(kept), len(sent) - BUFFERED)
                self.assertEqual(kept, sent[:len(kept)])

    def test_client_killed_mid_upload_leaves_the_earlier_file_and_curl_resumes(self):
        earlier = random.Random(5).randbytes(20 * 1024 * 1024)
        newer = random.Random(6).randbytes(20 * 1024 * 1024)
        # The transfer log shows when the server has given the upload up.
        xferlog = os.path.join(self.local.name, "xferlog")
        self.server.close()
        self.server = Server("--xferlog", xferlog)
        self.addCleanup(self.server.close)
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "big.bin")
            with open(source, "wb") as f:
                f.write(newer)
            with self.server.ftp() as client:
                client.storbinary("STOR big.bin", io.BytesIO(earlier))
            start = len(self.server.lines)
            env = dict(os.environ, LC_ALL="C")
            proc = subprocess.Popen(
                ["curl", "-q", "-sS", "--limit-rate", "3M", "--ftp-port", "127.0.0.1", "--user", "bob:x",
                 "-T", source, f"ftp://127.0.0.1:{self.server.port}/"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            try:
                self.server.wait_for_line("^Ricezione file - big.bin$", start)
                time.sleep(2)
            finally:
                proc.kill()
                proc.wait()
        # Once both connections have closed, the upload is logged as incomplete ("i"), never as
        # an upload that ended.
        self.assertEqual(wait_for_last_field(xferlog, "big.bin", "i"), "i")
        self.assertFalse(any(line.startswith("End upload") for line in self.server.lines[start:]),
                         self.server.lines[start:])
        self.assertEqual(sorted(os.listdir(self.server.root)), [".big.bin.part", "big.bin"])
        self.assertEqual(self.stored("big.bin"), earlier)
        with self.server.ftp() as client:
            size = client.size("big.bin")
        kept = self.stored(".big.bin.part")
        self.assertEqual(len(kept), size)
        self.assertTrue(kept and newer.startswith(kept), len(kept))
        done = curl(self.server, "-C", "-", "-T", self.source("big.bin", newer), "-w", "%{size_upload}",
                    path="big.bin")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(int(done.stdout), len(newer) - len(kept), "only the rest was sent")
        self.assertEqual(hashlib.sha256(self.stored("big.bin")).digest(), hashlib.sha256(newer).digest())
        self.assertEqual(os.listdir(self.server.root), ["big.bin"])

    def test_what_arrives_reaches_the_file_while_the_sender_pauses(self):
        # The server may take a fast upload in large pieces; bytes that arrive before a pause,
        # however few, must still reach the file without waiting for more to come.
        part = os.path.join(self.server.root, ".paused.bin.part")
        cases = [("fewer bytes than a large piece", [200_000]),
                 ("megabytes, then a pause, then a few more", [3 * 1024 * 1024 + 1, 200_000])]
        for label, pieces in cases:
            with self.subTest(label):
                data = random.Random(len(pieces)).randbytes(sum(pieces))
                with self.server.ftp() as client:
                    with client.transfercmd("STOR paused.bin") as conn:
                        sent = 0
                        for size in pieces:
                            conn.sendall(data[sent:sent + size])
                            sent += size
                            wait_for_size(part, sent - BUFFERED)
                    self.assertEqual(client.voidresp(), "226 Completed...")
                self.assertEqual(self.stored("paused.bin"), data)

    def test_abort_keeps_the_earlier_file_and_what_arrived_beside_it(self):
        def ftplib_abort(client):
            return client.abort()  # ABOR itself sent as urgent data

        def telnet_ip_and_synch(client):
            client.sock.sendall(b"\xff\xf4\xff", socket.MSG_OOB)  # IP, then the Synch's IAC urgent
            client.sock.sendall(b"\xf2ABOR\r\n")
            return client.getline()

        earlier = b"the earlier version\n" * 5000
        sent = b"half of a new version" * 50000
        for label, abort in [("ftplib's abort()", ftplib_abort), ("Telnet IP and Synch", telnet_ip_and_synch)]:
            with self.subTest(abort=label):
                with self.server.ftp() as client:
                    client.storbinary("STOR keep.bin", io.BytesIO(earlier))
                    start = len(self.server.lines)
                    with client.transfercmd("STOR keep.bin") as conn:
                        self.server.wait_for_line("^Ricezione file - keep.bin$", start)
                        conn.sendall(sent)
                        self.assertEqual(abort(client), "426 Connection closed; transfer aborted.")
                    # The client closes its end in order, as after a whole file: still nothing is stored.
                    self.assertEqual(client.getresp(), "226 Abort successful.")
                    self.assertEqual(client.sendcmd("ABOR"), "225 No transfer to abort.")
                self.assertEqual([n for n in os.listdir(self.server.root) if n != ".keep.bin.part"], ["keep.bin"])
                self.assertEqual(self.stored("keep.bin"), earlier)
                # Whatever arrived before the ABOR waits to be resumed (test_resume goes on from it).
                if os.path.exists(os.path.join(self.server.root, ".keep.bin.part")):
                    kept = self.stored(".keep.bin.part")
                    self.assertEqual(kept, sent[:len(kept)])

    def test_data_connection_that_cannot_be_opened_gets_425(self):
        port = refusing_port(self)
        sock, reader = self.server.raw()
        login_raw(sock, reader)
        self.assertEqual(self.command(sock, reader, f"PORT 127,0,0,1,{port >> 8},{port & 255}\r\n".encode()),
                         f"200 Port completed... on: 127.0.0.1:{port}")
        for line, first in [(b"STOR a.bin\r\n", "150 Prepare to upload..."), (b"LIST\r\n", "150 Directory...")]:
            with self.subTest(command=line):
                self.assertEqual(self.command(sock, reader, line), first)
                self.assertEqual(reader.readline(), b"425 Can't open data connection.\r\n")
        # Nothing waits: once aimed at a live port, LIST lists.
        os.mkdir(os.path.join(self.server.root, "x"))
        data = DataPort()
        self.addCleanup(data.close)
        self.command(sock, reader, data.line)
        self.assertEqual(self.command(sock, reader, b"LIST\r\n"), "150 Directory...")
        self.assertTrue(data.receive_all().endswith(b" x\r\n"))
        self.assertEqual(reader.readline(), b"226 Completed...\r\n")
        self.assertEqual(os.listdir(self.server.root), ["x"])

    def test_port_aims_only_back_at_the_client(self):
        sock, reader = self.server.raw()
        login_raw(sock, reader)
        data = DataPort()
        self.addCleanup(data.close)
        self.assertTrue(self.command(sock, reader, data.line).startswith("200 "))
        refused = [
            ("another address", "127,0,0,2,4,1"),
            ("a third host", "10,0,0,7,4,1"),
            ("privileged port", "127,0,0,1,0,21"),
            ("highest privileged port", "127,0,0,1,3,255"),
            ("port number above 255", "127,0,0,1,256,1"),
            ("address number above 255", "127,0,0,300,4,1"),
            ("negative number", "127,0,0,1,-4,1"),
            ("five numbers", "127,0,0,1,4"),
            ("seven numbers", "127,0,0,1,4,1,1"),
            ("not a number", "127,0,0,1,a,1"),
        ]
        for label, argument in refused:
            with self.subTest(case=label):
                self.assertEqual(self.command(sock, reader, f"PORT {argument}\r\n".encode()),
                                 "500 Illegal PORT command.")
        # The refused lines left the data connection aimed where it was.
        self.assertEqual(self.command(sock, reader, b"LIST\r\n"), "150 Directory...")
        self.assertEqual(data.receive_all(), b"")
        self.assertEqual(reader.readline(), b"226 Completed...\r\n")
        self.assertEqual(self.command(sock, reader, b"PORT 127,0,0,1,4,0\r\n"),
                         "200 Port completed... on: 127.0.0.1:1024")


class FullDiskTest(unittest.TestCase):
    """The server may write no more than LIMIT bytes to any file, as on a nearly full disk."""

    LIMIT = 1024 * 1024

    def setUp(self):
        self.server = Server(file_size_limit=self.LIMIT)
        self.addCleanup(self.server.close)
        local = tempfile.TemporaryDirectory(prefix="kes-src-")
        self.addCleanup(local.cleanup)
        self.too_big = os.path.join(local.name, "too-big")
        self.fits = os.path.join(local.name, "fits")
        for path, size in ((self.too_big, self.LIMIT + 1), (self.fits, self.LIMIT)):
            with open(path, "wb") as out:
                out.write(random.Random(size).randbytes(size))

    def test_upload_that_cannot_be_written_fails_and_keeps_the_earlier_file(self):
        def last_bytes_on_their_own(test, source, name):
            # Small enough to wait in the file's buffer until the very end of the upload.
            with open(source, "rb") as data, test.server.ftp() as client:
                content = data.read()
                with client.transfercmd(f"STOR {name}") as conn:
                    conn.sendall(content[:-100])
                    time.sleep(0.3)
                    conn.sendall(content[-100:])
                try:
                    return 0, client.voidresp()
                except ftplib.error_perm as refused:
                    return 1, str(refused)

        earlier = b"the earlier version\n"
        stored = os.path.join(self.server.root, "keep.bin")
        for client, upload in Clients.ALL + [("the last bytes on their own", last_bytes_on_their_own)]:
            with self.subTest(client=client):
                with self.server.ftp() as setup:
                    setup.storbinary("STOR keep.bin", io.BytesIO(earlier))
                start = len(self.server.lines)
                status, said = upload(self, self.too_big, "keep.bin")
                self.assertNotEqual(status, 0, said)
                self.server.wait_for_line("^Errore - 27, File too large$", start)
                self.assertEqual(os.listdir(self.server.root), ["keep.bin"])
                with open(stored, "rb") as kept:
                    self.assertEqual(kept.read(), earlier)
        # Up to the limit every byte is written, and only then is the upload done.
        self.assertEqual(Clients.curl(self, self.fits, "keep.bin")[0], 0)
        with open(stored, "rb") as kept, open(self.fits, "rb") as sent:
            self.assertEqual(kept.read(), sent.read())


class ProtectedFilesTest(unittest.TestCase):
    def test_upload_may_not_replace_the_command_log_nor_the_program(self):
        # The operator has chosen the program's own folder as the upload root.
        root = tempfile.TemporaryDirectory(prefix="kes-root-")
        self.addCleanup(root.cleanup)
        program = os.path.join(root.name, "kestruneftp")
        shutil.copy2(harness.BINARY, program)
        with mock.patch.object(harness, "BINARY", program):
            server = Server(root=root.name, log=os.path.join(root.name, "kesftplog.txt"))
        self.addCleanup(server.close)
        os.symlink("kesftplog.txt", os.path.join(root.name, "alias.txt"))
        log_names = ["kesftplog.txt", "/kesftplog.txt", "./kesftplog.txt", "d/../kesftplog.txt", "alias.txt"]
        with server.ftp() as client:
            client.mkd("d")
            for name in log_names + ["kestruneftp", "d/../kestruneftp"]:
                with self.subTest(name=name):
                    with self.assertRaises(ftplib.error_perm) as refused:
                        client.storbinary(f"STOR {name}", io.BytesIO(b"overwritten"))
                    self.assertEqual(str(refused.exception), "550 Permission denied.")
        with open(server.log, "rb") as log:
            logged = log.read()
        self.assertTrue(logged.startswith(b"USER bob\r\nPASS ****\r\n"), logged)
        for name in log_names:
            self.assertIn(f"STOR {name}\r\n".encode(), logged)
        self.assertTrue(filecmp.cmp(program, harness.BINARY, shallow=False))

    def test_qt_conf_beside_the_program_is_never_written(self):
        # Qt reads it at start-up: an uploaded one could keep the window from opening or load
        # uploaded plugins.
        folder = tempfile.TemporaryDirectory(prefix="kes-root-")
        self.addCleanup(folder.cleanup)
        program = os.path.join(folder.name, "kestruneftp")
        shutil.copy2(harness.BINARY, program)
        os.symlink("qt.conf", os.path.join(folder.name, "conf-link"))
        with mock.patch.object(harness, "BINARY", program):
            server = Server(root=folder.name)
        self.addCleanup(server.close)
        with server.ftp() as client:
            for name in ("qt.conf", "/qt.conf", "conf-link"):
                with self.subTest(name=name):
                    with self.assertRaises(ftplib.error_perm) as refused:
                        client.storbinary(f"STOR {name}", io.BytesIO(b"[Paths]\nPlugins = .\n"))
                    self.assertEqual(str(refused.exception), "550 Permission denied.")
        self.assertFalse(os.path.lexists(os.path.join(folder.name, "qt.conf")))


class StoredModeTest(ServerTestCase):
    """Nothing uploaded can be run, and nothing that can be run is replaced."""

    def put(self, name, mode):
        path = os.path.join(self.server.root, name)
        with open(path, "wb") as out:
            out.write(b"#!/bin/sh\necho earlier\n")
        os.chmod(path, mode)
        return path

    def test_upload_takes_the_mode_of_a_new_file(self):
        umask = os.umask(0)
        os.umask(umask)
        new_file_mode = 0o666 & ~umask  # the server runs with this process's umask
        earlier = {"new.txt": None, "private.txt": 0o600, "read-only.txt": 0o444, "group.txt": 0o664}
        for name, mode in earlier.items():
            if mode is not None:
                self.put(name, mode)
        with self.server.ftp() as client:
            for name in earlier:
                with self.subTest(earlier=name):
                    client.storbinary(f"STOR {name}", io.BytesIO(b"uploaded"))
                    path = os.path.join(self.server.root, name)
                    self.assertEqual(oct(stat.S_IMODE(os.stat(path).st_mode)), oct(new_file_mode))
                    with open(path, "rb") as stored:
                        self.assertEqual(stored.read(), b"uploaded")

    def test_a_file_that_can_be_run_is_not_replaced(self):
        os.mkdir(os.path.join(self.server.root, "d"))
        for mode in (0o755, 0o700, 0o644 | stat.S_IXOTH):
            with self.subTest(mode=oct(mode)):
                path = self.put("d/run.sh", mode)
                with self.server.ftp() as client:
                    client.cwd("d")
                    with self.assertRaises(ftplib.error_perm) as refused:
                        client.storbinary("STOR run.sh", io.BytesIO(b"#!/bin/sh\necho planted\n"))
                    self.assertEqual(str(refused.exception), "550 Permission denied.")
                with open(path, "rb") as kept:
                    self.assertEqual(kept.read(), b"#!/bin/sh\necho earlier\n")
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)


class DefaultRootTest(unittest.TestCase):
    def test_with_no_folder_chosen_uploads_go_to_a_folder_of_their_own(self):
        home = tempfile.TemporaryDirectory(prefix="kes-home-")
        self.addCleanup(home.cleanup)
        expected = os.path.join(home.name, "Downloads", "KestruneFTP")
        # A copy of the program in a folder of its own, to see that nothing lands beside it.
        folder = tempfile.TemporaryDirectory(prefix="kes-program-")
        self.addCleanup(folder.cleanup)
        program = os.path.join(folder.name, "kestruneftp")
        shutil.copy2(harness.BINARY, program)
        with mock.patch.object(harness, "BINARY", program):
            server = Server(home=home.name)
        self.addCleanup(server.close)
        server.wait_for_line(f"^Listening on port {server.port}, upload folder {re.escape(expected)}$")
        self.assertTrue(os.path.isdir(expected))
        with server.ftp() as client:
            client.storbinary("STOR a.txt", io.BytesIO(b"dropped"))
        self.assertEqual(os.listdir(expected), ["a.txt"])
        self.assertEqual(os.listdir(folder.name), ["kestruneftp"])


if __name__ == "__main__":
    unittest.main()
