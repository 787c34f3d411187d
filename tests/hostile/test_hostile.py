# SPDX-License-Identifier: Apache-2.0
"""Hostile clients: odd bytes, floods, path escapes, bad PORT lines, odd orders, clients gone mid-upload."""
import os
import socket
import threading
import time
import unittest

from kit import Control, DataPort, Sandbox, Server, listing, reply_is_clear, reset, resident_kib, upload

EARLIER = b"the earlier upload, which must survive\n"
NOT_ALLOWED = "553 File name not allowed."


class HostileTestCase(unittest.TestCase):
    """After each case the server must still serve the next client, and nothing outside the
    upload root may have changed."""

    server_args = ()

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        self.server = Server(*self.server_args, root=self.box.root)
        self.addCleanup(self.check_still_serving)

    def check_still_serving(self):
        try:
            self.assertIsNone(self.server.proc.poll(), "the server died")
            ctl = self.control()
            self.assertTrue(ctl.cmd("SYST").startswith("215 "))
            ctl.cmd("QUIT")
            ctl.close()
            self.assertTrue(self.box.outside_unchanged(), "a file outside the upload root changed")
        finally:
            code = self.server.stop()
            self.server.close()
            self.assertEqual(code, 0, "the server did not exit cleanly")

    def control(self, login=True):
        ctl = Control(self.server, login)
        self.addCleanup(ctl.close)
        return ctl

    def put_earlier_file(self, name="keep.bin"):
        with open(os.path.join(self.box.root, name), "wb") as f:
            f.write(EARLIER)

    def assert_earlier_file_intact(self, name="keep.bin"):
        with open(os.path.join(self.box.root, name), "rb") as f:
            self.assertEqual(f.read(), EARLIER)


class OddBytesInLines(HostileTestCase):
    CASES = [
        ("NUL inside the command word", b"SY\x00ST", "500 Unknow Command..."),
        ("NUL after the command word", b"SYST\x00", "215 UNIX Type: L8 - KestruneFTP - Version: "),
        ("telnet interrupt and sync before a command", b"\xff\xf4\xff\xf2SYST", "215 UNIX Type: L8 - KestruneFTP - Version: "),
        ("telnet option negotiation alone", b"\xff\xfd\x01\xff\xfb\x03", "500 Unknow Command..."),
        ("NUL in a file name", b"STOR a\x00b.txt", NOT_ALLOWED),
        ("NUL in a folder name", b"MKD a\x00b", NOT_ALLOWED),
        ("telnet bytes in a file name", b"STOR a\xff\xf4b.txt", NOT_ALLOWED),
        ("a name that is not UTF-8", b"STOR caf\xe9.txt", NOT_ALLOWED),
        ("a folder name that is not UTF-8", b"MKD caf\xe9", NOT_ALLOWED),
        ("a CR inside the line", b"STOR a\rb.txt", NOT_ALLOWED),
        # Names that read as other names: photo<RLO>gpj.exe shows as photoexe.jpg.
        ("right-to-left override", "STOR photo\u202egpj.exe".encode(), NOT_ALLOWED),
        ("left-to-right mark", "STOR a\u200e.txt".encode(), NOT_ALLOWED),
        ("first strong isolate in a folder name", "MKD a\u2068b".encode(), NOT_ALLOWED),
        ("zero-width space", "STOR a\u200b.txt".encode(), NOT_ALLOWED),
        ("byte order mark", "STOR \ufeffa.txt".encode(), NOT_ALLOWED),
        ("a format character above the BMP", "STOR a\U000e0041.txt".encode(), NOT_ALLOWED),
        ("DEL", b"STOR a\x7fb.txt", NOT_ALLOWED),
        ("a C1 control", "STOR a\u009bb.txt".encode(), NOT_ALLOWED),
        ("a C1 control entering a folder", "CWD a\u0085b".encode(), NOT_ALLOWED),
        ("a file name of 256 bytes", b"STOR " + b"n" * 256, NOT_ALLOWED),
        ("a folder name of 256 bytes", b"MKD " + "é".encode() * 128, NOT_ALLOWED),
        ("a long part of a path", b"STOR a/" + b"n" * 256 + b"/b.txt", NOT_ALLOWED),
        ("a lone CR as the whole line", b"\r", "500 Unknow Command..."),
    ]

    def test_each_line_gets_one_clear_reply(self):
        ctl = self.control()
        port = DataPort()
        self.addCleanup(port.close)
        ctl.cmd(port.line.strip())
        for label, line, expected in self.CASES:
            with self.subTest(label):
                answer = ctl.cmd(line)
                self.assertTrue(reply_is_clear(answer), answer)
                self.assertTrue(answer.startswith(expected), answer)
        self.assertTrue(ctl.cmd("PWD").startswith('257 "/"'), "a later line was misread")
        self.assertEqual(self.box.files(), ["out", "victim-link.txt"])

    def test_names_that_differ_only_in_invalid_bytes_never_overwrite_each_other(self):
        # Decoding both to the same replacement character would store the second over the first.
        ctl = self.control()
        for name in (b"\xe9.txt", b"\xe8.txt"):
            self.assertEqual(upload(ctl, name, b"data")[0], NOT_ALLOWED)
        self.assertEqual(self.box.files(), ["out", "victim-link.txt"])


class FloodsAndTrickles(HostileTestCase):
    def test_a_megabyte_line_without_an_end_is_refused_once(self):
        ctl = self.control()
        ctl.send(b"A" * (1 << 20))
        self.assertEqual(ctl.reply(), "500 Command line too long.")
        ctl.send(b"\r\nSYST\r\n")
        self.assertTrue(ctl.reply().startswith("215 UNIX Type: L8"), "the rest of the long line was read")

    def test_thousands_of_lines_in_one_packet_get_their_replies_in_order(self):
        count = 20000  # more reply text than the server buffers for a client that does not read
        ctl = self.control()
        sender = threading.Thread(target=ctl.send, args=(b"NOOP\r\n" * count + b"PWD\r\n",))
        sender.start()
        for i in range(count):
            self.assertEqual(ctl.reply(), "500 Unknow Command...", f"reply {i}")
        self.assertTrue(ctl.reply().startswith('257 "/"'))
        sender.join(timeout=10)

    def test_a_client_that_never_reads_its_replies_is_held_back(self):
        ctl = self.control()
        before = resident_kib(self.server.proc.pid)
        ctl.sock.settimeout(2)
        sent = 0
        try:
            while sent < (256 << 20):  # the server stops reading long before this
                ctl.send(b"NOOP\r\n" * 10000)
                sent += 60000
        except socket.timeout:
            pass
        self.assertLess(sent, 256 << 20, "the server kept reading for a client that reads nothing")
        grown = resident_kib(self.server.proc.pid) - before
        if not os.environ.get("KESTRUNE_SANITIZERS"):  # their quarantine keeps freed memory resident
            self.assertLess(grown, 8 << 10, f"the server grew by {grown} KiB")

    def test_lines_sent_one_byte_per_packet(self):
        ctl = self.control(login=False)
        ctl.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for byte in b"USER bob\r\nPASS x\r\nPWD\r\n":
            ctl.send(bytes([byte]))
            time.sleep(0.002)
        self.assertTrue(ctl.reply().startswith("331 "))
        self.assertTrue(ctl.reply().startswith("230 "))
        self.assertEqual(ctl.reply(), '257 "/" is current directory.')


class OneClientAmongOthers(HostileTestCase):
    server_args = ("--max-clients", "3", "--log-max-size", "256K")

    def log_lines(self):
        lines = []
        for path in (self.server.log + ".1", self.server.log):
            if os.path.exists(path):
                with open(path, "rb") as f:
                    lines += f.read().split(b"\r\n")
        return lines

    @staticmethod
    def label(ctl):
        return b"127.0.0.1:%d - " % ctl.sock.getsockname()[1]

    def test_a_pipelined_flood_lets_another_client_in_before_it_ends(self):
        # One 56 KB segment, which arrives whole: a server that runs what it has read before
        # anything else answers all of it before the other client's command.
        count = 7000
        flooder, other = self.control(), self.control()
        first_reply = threading.Event()

        def read_flood():
            for _ in range(count):
                self.assertEqual(flooder.reply(), "550 Could not get file size.")
                first_reply.set()

        reader = threading.Thread(target=read_flood)
        reader.start()
        flooder.send(b"SIZE x\r\n" * count)
        self.assertTrue(first_reply.wait(30), "no reply to the flood")
        self.assertTrue(other.cmd("PWD").startswith('257 "/"'))
        reader.join(60)
        self.assertFalse(reader.is_alive(), "the flood was not answered")
        lines = self.log_lines()
        ran_at = lines.index(self.label(other) + b"PWD")
        last_of_flood = max(i for i, line in enumerate(lines) if line == self.label(flooder) + b"SIZE x")
        self.assertLess(ran_at, last_of_flood, "the other client's command waited for the whole flood")

    def test_junk_from_one_client_leaves_the_others_lines_in_the_log(self):
        victim = self.control()
        self.assertEqual(victim.cmd("MKD victim-was-here"), '257 "/victim-was-here" Directory created...')
        flooder = self.control()
        count = 20000  # 2.6 MB of lines: the log and its .1 hold 512 KB
        sender = threading.Thread(target=flooder.send, args=(
            b"".join(b"JUNK%06d " % i + b"x" * 100 + b"\r\n" for i in range(count)) + b"PWD\r\n",))
        sender.start()
        for i in range(count):
            self.assertEqual(flooder.reply(), "500 Unknow Command...", f"reply {i}")
        self.assertTrue(flooder.reply().startswith('257 "/"'))
        sender.join(30)
        lines = self.log_lines()
        for line in [self.label(victim) + b"MKD victim-was-here", self.label(flooder) + b"USER bob",
                     self.label(flooder) + b"JUNK000000 " + b"x" * 100,
                     self.label(flooder) + b"# 19968 more refused lines from this client were not logged",
                     self.label(flooder) + b"PWD"]:
            self.assertTrue(line in lines, f"not in the log: {line}")
        self.assertFalse(self.label(flooder) + b"JUNK019999 " + b"x" * 100 in lines)


class PathEscapes(HostileTestCase):
    """Names that lead out on the real disk: links, and host paths of a folder that exists outside.
    The ways out by name alone are tst_clientpath's table."""

    def cases(self):
        outside = self.box.outside
        return [
            ("STOR to an absolute host path", f"STOR {outside}/x.txt", "501 Error: 76, "),
            ("STOR through a link to a folder outside", "STOR out/x.txt", "550 Permission denied."),
            ("STOR over a link to a file outside", "STOR victim-link.txt", "550 Permission denied."),
            ("MKD through a link outside", "MKD out/evil", "550 Permission denied."),
            ("MKD at an absolute host path", f"MKD {outside}/evil", "501 Error: 76, "),
            ("CWD into a link outside", "CWD out", "250 (Can't go under root dir)"),
            ("CWD to an absolute host path", f"CWD {outside}", "501 Error: 76, "),
        ]

    def test_no_path_reaches_outside_the_root(self):
        ctl = self.control()
        for label, line, expected in self.cases():
            with self.subTest(label):
                word, _, name = line.partition(" ")
                answer = upload(ctl, name, b"escaped") if word == "STOR" else [ctl.cmd(line)]
                self.assertEqual(len(answer), 1, answer)
                self.assertTrue(answer[0].startswith(expected), answer)
                self.assertEqual(ctl.cmd("PWD"), '257 "/" is current directory.')
                self.assertTrue(self.box.outside_unchanged())
        self.assertEqual(self.box.files(), ["out", "victim-link.txt"])


class BadPortLines(HostileTestCase):
    LINES = [
        ("a number over 255", "PORT 127,0,0,1,256,1"),
        ("a negative number", "PORT 127,0,0,-1,4,1"),
        ("five numbers", "PORT 127,0,0,1,4"),
        ("seven numbers", "PORT 127,0,0,1,4,1,1"),
        ("no numbers", "PORT"),
        ("empty numbers", "PORT ,,,,,"),
        ("letters", "PORT a,b,c,d,e,f"),
        ("a number with many digits", "PORT 127,0,0,1,99999999999,1"),
        ("another address", "PORT 127,0,0,2,4,1"),
        ("a privileged port", "PORT 127,0,0,1,0,21"),
        ("port zero", "PORT 127,0,0,1,0,0"),
    ]

    def test_each_is_refused_and_the_earlier_port_still_holds(self):
        ctl = self.control()
        port = DataPort()
        self.addCleanup(port.close)
        self.assertTrue(ctl.cmd(port.line.strip()).startswith("200 Port completed"))
        for label, line in self.LINES:
            with self.subTest(label):
                self.assertEqual(ctl.cmd(line), "500 Illegal PORT command.")
        self.assertEqual(ctl.cmd("LIST"), "150 Directory...")
        port.accept().close()
        self.assertEqual(ctl.reply(), "226 Completed...")


class CommandOrders(HostileTestCase):
    def test_transfers_without_a_port(self):
        ctl = self.control()
        self.assertEqual(ctl.cmd("STOR a.txt"), "425 Can't open data connection.")
        self.assertEqual(ctl.cmd("LIST"), "425 Can't open data connection.")
        self.assertEqual(self.box.files(), ["out", "victim-link.txt"])

    def test_list_twice_in_one_packet_answers_both(self):
        ctl = self.control()
        port = DataPort()
        self.addCleanup(port.close)
        ctl.cmd(port.line.strip())
        ctl.send(b"LIST\r\nLIST\r\n")
        replies = [ctl.reply() for _ in range(4)]
        port.accept().close()
        self.assertEqual(replies[:2], ["150 Directory...", "426 Connection closed; transfer aborted."])
        self.assertEqual(replies[2:], ["150 Directory...", "226 Completed..."])

    def test_port_after_stor_ends_the_upload_with_a_reply(self):
        self.put_earlier_file()
        ctl = self.control()
        port = DataPort()
        self.addCleanup(port.close)
        ctl.cmd(port.line.strip())
        self.assertEqual(ctl.cmd("STOR keep.bin"), "150 Prepare to upload...")
        conn = port.accept()
        conn.sendall(b"half of a new file")
        self.assertEqual(ctl.cmd(port.line.strip()), "426 Connection closed; transfer aborted.")
        self.assertTrue(ctl.reply().startswith("200 Port completed"))
        conn.close()
        self.assertEqual(ctl.cmd("PWD"), '257 "/" is current directory.')
        self.assert_earlier_file_intact()
        # Whatever arrived before the PORT may be kept for resuming, beside keep.bin, never in it.
        kept = ["keep.bin", "out", "victim-link.txt"]
        self.assertIn(self.box.files(), (kept, [".keep.bin.part"] + kept))

    def test_upload_then_list_then_upload(self):
        ctl = self.control()
        self.assertEqual(upload(ctl, "a.txt", b"one")[-1], "226 Completed...")
        ctl.cmd("MKD d")
        replies, names = listing(ctl)
        self.assertEqual((replies[-1], names), ("226 Completed...", ["d", "out"]))
        self.assertEqual(upload(ctl, "a.txt", b"two")[-1], "226 Completed...")
        with open(os.path.join(self.box.root, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"two")


class ClientsGoingAwayMidUpload(HostileTestCase):
    def start_upload(self, ctl):
        port = DataPort()
        self.addCleanup(port.close)
        ctl.cmd("TYPE I")
        ctl.cmd(port.line.strip())
        self.assertEqual(ctl.cmd("STOR keep.bin"), "150 Prepare to upload...")
        conn = port.accept()
        conn.sendall(b"x" * 100000)
        return conn

    def check_cut(self, sent):
        """A new client takes over, so the cut session is over once it is greeted: the earlier file
        is still there, and whatever of `sent` arrived waits in the partial file, if anything."""
        self.control(login=False)
        files = self.box.files()
        self.assertEqual([name for name in files if name != ".keep.bin.part"], ["keep.bin", "out", "victim-link.txt"])
        self.assert_earlier_file_intact()
        if ".keep.bin.part" in files:
            with open(os.path.join(self.box.root, ".keep.bin.part"), "rb") as f:
                kept = f.read()
            self.assertEqual(kept, sent[:len(kept)])

    def test_a_client_that_vanishes(self):
        self.put_earlier_file()
        ctl = self.control()
        conn = self.start_upload(ctl)
        ctl.vanish()
        reset(conn)
        self.check_cut(b"x" * 100000)

    def test_a_client_that_closes_the_control_connection(self):
        self.put_earlier_file()
        ctl = self.control()
        conn = self.start_upload(ctl)
        ctl.close()
        time.sleep(0.2)
        try:
            conn.sendall(b"y" * 1000)
        except OSError:
            pass
        conn.close()
        self.check_cut(b"x" * 100000 + b"y" * 1000)

    def test_a_second_client_taking_over(self):
        self.put_earlier_file()
        first = self.control()
        conn = self.start_upload(first)
        second = self.control()
        try:
            conn.sendall(b"z" * 1000)
        except OSError:
            pass
        conn.close()  # a clean end of the first client's upload, after the takeover
        self.assertEqual(second.cmd("PWD"), '257 "/" is current directory.',
                         "the new client got a reply meant for the old one")
        try:
            self.assertEqual(first.reader.read(), b"", "the old client heard more after the takeover")
        except ConnectionResetError:
            pass
        first.close()
        self.check_cut(b"x" * 100000 + b"z" * 1000)


if __name__ == "__main__":
    unittest.main()
