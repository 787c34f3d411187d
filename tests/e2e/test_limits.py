# SPDX-License-Identifier: Apache-2.0
"""End-to-end: the session timers, the disk guards on uploads, the descriptor limit and the
command log's cap."""
import contextlib
import ftplib
import io
import os
import socket
import tempfile
import time
import unittest

from harness import TIMEOUT, DataPort, Server, login_raw

TIMED_OUT = b"421 Timeout.\r\n"


class LimitsTestCase(unittest.TestCase):
    def start(self, *args, **kwargs):
        server = Server(*args, **kwargs)
        self.addCleanup(server.close)
        return server

    def start_upload(self, server, name):
        """A logged-in control connection whose active-mode STOR of name has had its 150; the
        data port is waiting for the server's connection."""
        sock, reader = server.raw()
        login_raw(sock, reader)
        data = DataPort()
        self.addCleanup(data.close)
        sock.sendall(data.line + b"STOR " + name + b"\r\n")
        self.assertTrue(reader.readline().startswith(b"200 Port completed"))
        self.assertEqual(reader.readline(), b"150 Prepare to upload...\r\n")
        return sock, reader, data

    def replies_until_closed(self, sock, reader, lines=()):
        """Sends each line once the last reply is in, a quarter second apart, until the 421; then
        reads to the end of the connection. Returns every reply."""
        replies = []
        try:
            for line in lines:
                sock.sendall(line)
                replies.append(reader.readline())
                if replies[-1] in (TIMED_OUT, b""):
                    break
                time.sleep(0.25)
            while reply := reader.readline():
                replies.append(reply)
        except ConnectionResetError:
            pass  # a line that crossed the 421 on its way
        return replies

    def assertClosedWithTimeout(self, sock, reader, lines=()):
        replies = self.replies_until_closed(sock, reader, lines)
        self.assertEqual(replies[-1:], [TIMED_OUT], replies)


class LoginTimeoutTest(LimitsTestCase):
    def test_a_client_that_does_not_log_in_in_time_is_closed(self):
        server = self.start("--login-timeout", "1")
        cases = [
            ("says nothing", []),
            ("gives USER but no PASS", [b"USER bob\r\n"]),
            # Commands keep a session from being idle, not from having to log in.
            ("keeps sending commands", [b"SYST\r\n"] * 20),
        ]
        for label, lines in cases:
            with self.subTest(label):
                sock, reader = server.raw()
                self.assertClosedWithTimeout(sock, reader, lines)
        server.wait_for_line(r"^Timeout - ")

    def test_a_client_that_logged_in_stays(self):
        server = self.start("--login-timeout", "1", "--idle-timeout", "60")
        sock, reader = server.raw()
        login_raw(sock, reader)
        time.sleep(1.5)
        sock.sendall(b"PWD\r\n")
        self.assertEqual(reader.readline(), b'257 "/" is current directory.\r\n')


class IdleTimeoutTest(LimitsTestCase):
    def test_a_silent_client_is_closed_and_the_next_one_served(self):
        server = self.start("--idle-timeout", "1")
        sock, reader = server.raw()
        login_raw(sock, reader)
        self.assertClosedWithTimeout(sock, reader)
        server.wait_for_line(r"^Timeout - ")
        with server.ftp() as client:
            self.assertEqual(client.pwd(), "/")

    def test_a_slow_upload_outlives_the_idle_timeout(self):
        server = self.start("--idle-timeout", "1", "--data-timeout", "30")
        sock, reader, data = self.start_upload(server, b"slow.bin")
        with data.accept() as conn:
            for _ in range(10):  # 2.5 s without a command
                conn.sendall(b"x")
                time.sleep(0.25)
        self.assertEqual(reader.readline(), b"226 Completed...\r\n")
        with open(os.path.join(server.root, "slow.bin"), "rb") as stored:
            self.assertEqual(stored.read(), b"x" * 10)
        # The wait for the next command starts at the 226.
        self.assertClosedWithTimeout(sock, reader)


class DataTimeoutTest(LimitsTestCase):
    EARLIER = b"the earlier copy\n"

    def test_a_transfer_whose_data_connection_stalls_fails_with_426(self):
        server = self.start("--data-timeout", "1")
        # A listing of 6 MB, more than the two sockets between server and client can hold.
        for i in range(20000):
            os.mkdir(os.path.join(server.root, f"{i:05d}" + "f" * 240))
        with open(os.path.join(server.root, "keep.bin"), "wb") as f:
            f.write(self.EARLIER)
        sock, reader = server.raw()
        login_raw(sock, reader)
        cases = [
            ("upload: connection never made", b"STOR keep.bin", "never connects"),
            ("upload: no byte", b"STOR keep.bin", "sends nothing"),
            ("upload: bytes, then none", b"STOR keep.bin", "stops sending"),
            ("listing: never read", b"LIST", "reads nothing"),
        ]
        for label, line, client in cases:
            with self.subTest(label), contextlib.ExitStack() as held:
                if client == "never connects":
                    # A one-place queue, taken: connections to it are left hanging.
                    listener = held.enter_context(socket.create_server(("127.0.0.1", 0), backlog=0))
                    held.enter_context(socket.create_connection(listener.getsockname(), timeout=TIMEOUT))
                else:
                    data = DataPort()
                    held.callback(data.close)
                    listener = data.sock
                    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                port = listener.getsockname()[1]
                sock.sendall(f"PORT 127,0,0,1,{port >> 8},{port & 255}\r\n".encode() + line + b"\r\n")
                self.assertTrue(reader.readline().startswith(b"200 Port completed"))
                self.assertTrue(reader.readline().startswith(b"150 "))
                if client != "never connects":
                    conn = held.enter_context(data.accept())
                    if client == "stops sending":
                        conn.sendall(b"half of a new version")
                self.assertEqual(reader.readline(), b"426 Connection closed; transfer aborted.\r\n")
            sock.sendall(b"PWD\r\n")
            self.assertEqual(reader.readline(), b'257 "/" is current directory.\r\n')
        server.wait_for_line(r"^Errore - the data connection timed out$")
        with open(os.path.join(server.root, "keep.bin"), "rb") as f:
            self.assertEqual(f.read(), self.EARLIER)
        # What arrived before the stall waits to be resumed, beside the earlier file.
        with open(os.path.join(server.root, ".keep.bin.part"), "rb") as f:
            self.assertEqual(f.read(), b"half of a new version")
        self.assertEqual(len(os.listdir(server.root)), 20002, "an unfinished upload was left behind")


    def test_an_upload_slower_than_the_minimum_rate_ends_as_a_stalled_one(self):
        # 4 bytes a second, a byte at a time: never silent for a whole data timeout.
        cases = [
            ("below the minimum", ["--min-data-rate", "100"], b"426 Connection closed; transfer aborted.\r\n"),
            ("no minimum", ["--min-data-rate", "0"], b"226 Completed...\r\n"),
        ]
        for label, args, reply in cases:
            with self.subTest(label):
                server = self.start("--data-timeout", "2", *args)
                sock, reader, data = self.start_upload(server, b"slow.bin")
                sent = 0
                with data.accept() as conn:
                    try:
                        for _ in range(20):  # 5 s: more than twice the data timeout
                            conn.sendall(b"x")
                            sent += 1
                            time.sleep(0.25)
                    except OSError:
                        pass  # cut off by the server
                self.assertEqual(reader.readline(), reply)
                if reply.startswith(b"426"):
                    self.assertLess(sent, 16, "the trickle ran its course")
                    server.wait_for_line(r"^Errore - the data connection timed out$")
                    # Kept for resuming, as after any stall.
                    with open(os.path.join(server.root, ".slow.bin.part"), "rb") as f:
                        self.assertTrue(f.read().startswith(b"x"))
                else:
                    with open(os.path.join(server.root, "slow.bin"), "rb") as f:
                        self.assertEqual(f.read(), b"x" * 20)
                # A full-speed upload meets any minimum.
                with server.ftp() as client:
                    self.assertEqual(client.storbinary("STOR fast.bin", io.BytesIO(b"f" * (4 << 20))),
                                     "226 Completed...")


class StorageLimitsTest(LimitsTestCase):
    EARLIER = b"the earlier copy\n"

    def server_with_earlier_file(self, *args):
        server = self.start(*args)
        with open(os.path.join(server.root, "keep.bin"), "wb") as f:
            f.write(self.EARLIER)
        return server

    def assertOnlyTheEarlierFile(self, server):
        self.assertEqual(os.listdir(server.root), ["keep.bin"])
        with open(os.path.join(server.root, "keep.bin"), "rb") as f:
            self.assertEqual(f.read(), self.EARLIER)

    def test_a_disk_already_at_the_free_space_to_keep_takes_no_upload(self):
        # Just above what the disk has free, with room for other writers in between.
        disk = os.statvfs(tempfile.gettempdir())  # where the harness puts the upload folder
        keep = disk.f_bavail * disk.f_frsize + (256 << 20)
        server = self.server_with_earlier_file("--min-free-space", str(keep))
        sock, reader = server.raw()
        login_raw(sock, reader)
        data = DataPort()
        self.addCleanup(data.close)
        for name in ("new.bin", "keep.bin"):
            with self.subTest(name):
                sock.sendall(data.line + f"STOR {name}\r\n".encode())
                self.assertTrue(reader.readline().startswith(b"200 Port completed"))
                self.assertEqual(reader.readline(), b"452 Insufficient storage space.\r\n")
        server.wait_for_line(r"^Errore - 452 Insufficient storage space\.$")
        self.assertOnlyTheEarlierFile(server)

    def test_a_file_larger_than_the_limit_is_refused_and_discarded(self):
        server = self.server_with_earlier_file("--max-file-size", "1M")
        with server.ftp() as client:
            self.assertEqual(client.storbinary("STOR exact.bin", io.BytesIO(b"e" * (1 << 20))),
                             "226 Completed...")
            os.remove(os.path.join(server.root, "exact.bin"))
            for name in ("new.bin", "keep.bin"):
                with self.subTest(name):
                    with self.assertRaises(ftplib.error_perm) as refused:
                        client.storbinary(f"STOR {name}", io.BytesIO(b"l" * ((1 << 20) + 1)))
                    self.assertEqual(str(refused.exception), "552 Exceeded storage allocation.")
            self.assertEqual(client.pwd(), "/")
        self.assertOnlyTheEarlierFile(server)


def cpu_seconds(pid):
    """User and system time the process has spent so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class DescriptorLimitTest(LimitsTestCase):
    def test_the_soft_limit_is_raised_to_the_hard_one(self):
        server = self.start(open_files=(64, 256))
        with open(f"/proc/{server.proc.pid}/limits") as limits:
            line = next(line for line in limits if line.startswith("Max open files"))
        self.assertEqual(line.split()[3:5], ["256", "256"], line)

    # UBSan checks an object's type by probing its memory through a pipe; out of descriptors the
    # probe fails and it reports a sound object as a bad one.
    @unittest.skipIf(os.environ.get("KESTRUNE_SANITIZERS"), "the sanitizers need descriptors too")
    def test_out_of_descriptors_the_server_waits_idle_and_then_serves_again(self):
        server = self.start("--max-clients", "100", open_files=(64, 64))
        held = []
        self.addCleanup(lambda: [sock.close() for sock in held])
        # More than the server can take: the rest wait in the listening socket's queue.
        for _ in range(80):
            held.append(socket.create_connection((server.host, server.port), timeout=TIMEOUT))
        deadline = time.monotonic() + TIMEOUT
        while len(os.listdir(f"/proc/{server.proc.pid}/fd")) < 64 and time.monotonic() < deadline:
            time.sleep(0.1)
        spent = cpu_seconds(server.proc.pid)
        time.sleep(3)
        spent = cpu_seconds(server.proc.pid) - spent
        self.assertLess(spent, 0.5, "busy while out of descriptors")
        server.wait_for_line(r"^New connections wait - 24, Too many open files$")
        for sock in held:
            sock.close()
        with server.ftp() as client:
            self.assertEqual(client.pwd(), "/")
        paused = [line for line in server.lines if line.startswith("New connections wait")]
        self.assertEqual(len(paused), 1, paused)


class CommandLogCapTest(LimitsTestCase):
    def test_past_its_cap_the_log_moves_aside_and_one_old_log_is_kept(self):
        server = self.start("--log-max-size", "1K")
        sock, reader = server.raw()
        login_raw(sock, reader)
        lines = [b"SITE %04d " % i + b"x" * 90 for i in range(40)]  # about four caps' worth
        for line in lines:
            sock.sendall(line + b"\r\n")
            self.assertEqual(reader.readline(), b"200 Ok...\r\n")
        note = b"# The lines before these are in kesftplog.txt.1\r\n"
        logs = []
        for path in (server.log + ".1", server.log):
            with open(path, "rb") as log:
                logs.append(log.read())
            self.assertLessEqual(len(logs[-1]), 1024, path)
            self.assertTrue(logs[-1].startswith(note), path)
        self.assertEqual(sorted(os.listdir(os.path.dirname(server.log))),
                         ["kesftplog.txt", "kesftplog.txt.1", "root"])
        # Together the two hold the latest lines whole and in order, none lost between them.
        kept = logs[0][len(note):] + logs[1][len(note):]
        self.assertTrue(kept.startswith(b"SITE "), kept[:40])
        self.assertTrue(b"".join(line + b"\r\n" for line in lines).endswith(kept))
        self.assertGreater(len(kept), 1024)


if __name__ == "__main__":
    unittest.main()
