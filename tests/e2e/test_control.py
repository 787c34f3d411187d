"""End-to-end: the control connection, driven by ftplib and by a raw socket."""
import ftplib
import os
import socket
import subprocess
import time
import unittest

from harness import BINARY, TIMEOUT, Server, ServerTestCase, login_raw


class LoginAndReplies(ServerTestCase):
    def test_ftplib_session_gets_the_table_replies(self):
        client = self.server.ftp(login=False)
        self.assertTrue(client.getwelcome().startswith("220 KESTRUNE FTP SERVER - by "))
        self.assertTrue(client.sendcmd("USER bob").startswith("331 Welcome digit youre USER - KestruneFTP - "))
        self.assertRegex(client.sendcmd("PASS whatever"), r"^230 KestruneFTP - by .* - WELCOME\.\.\.$")
        cases = [
            ("SYST", "200 KestruneFTP - Version: 1.0.0"),
            ("TYPE I", "200 Set to Image"),
            ("TYPE A", "200 Set to ASCII"),
            ("SITE HELP", "200 Ok..."),
            ("NAMEFMT 1", "200 No settings - only upload..."),
            ("REST 10", "350 This server can accept only data in app directory... USE command STOR"),
        ]
        for command, reply in cases:
            with self.subTest(command=command):
                self.assertEqual(client.sendcmd(command), reply)
        for command, error, reply in [
            ("NOOP", ftplib.error_perm, "500 Unknow Command..."),
            ("TYPE E", ftplib.error_perm, "504 Type not supported."),
        ]:
            with self.subTest(command=command):
                with self.assertRaises(error) as raised:
                    client.sendcmd(command)
                self.assertEqual(str(raised.exception), reply)
        self.assertEqual(client.quit(), "221 Goodbye.")
        self.server.wait_for_line(r"^User logged -  bob - ")
        self.server.wait_for_line(r"^User disconnected: -  bob - ")

    def test_login_is_needed_before_use(self):
        sock, reader = self.server.raw()
        self.assertEqual(self.command(sock, reader, b"PWD\r\n"), "530 Please login with USER and PASS.")
        self.assertEqual(self.command(sock, reader, b"PASS x\r\n"), "503 Login with USER first.")
        login_raw(sock, reader)
        self.assertEqual(self.command(sock, reader, b"PWD\r\n"), '257 "/" is current directory.')


class LineFraming(ServerTestCase):
    def test_framing_cases(self):
        # (label, bytes sent in pieces, replies expected)
        cases = [
            ("split line", [b"SY", b"S", b"T\r", b"\n"], ["200 KestruneFTP - Version: 1.0.0"]),
            ("several lines in one packet", [b"SYST\r\nFOO\r\nSYST\n"],
             ["200 KestruneFTP - Version: 1.0.0", "500 Unknow Command...", "200 KestruneFTP - Version: 1.0.0"]),
            ("lower-case command", [b"user bob\r\n"], ["500 Unknow Command..."]),
            ("overlong line", [b"X" * 5000 + b"\r\n", b"SYST\r\n"],
             ["500 Command line too long.", "200 KestruneFTP - Version: 1.0.0"]),
        ]
        for label, pieces, replies in cases:
            with self.subTest(label):
                sock, reader = self.server.raw()
                for piece in pieces:
                    sock.sendall(piece)
                    time.sleep(0.02)
                got = [reader.readline().decode().rstrip("\r\n") for _ in replies]
                self.assertEqual(got, replies)
                reader.close()
                sock.close()

    def test_command_log_keeps_every_line_and_hides_passwords(self):
        sock, reader = self.server.raw()
        sent = b"USER bob\r\nPASS topsecret\r\nSYST\nQUIT\r\n"
        sock.sendall(sent)
        self.assertEqual(reader.readline()[:3], b"331")
        reader.read()  # until the server closes
        with open(self.server.log, "rb") as log:
            self.assertEqual(log.read(), b"USER bob\r\nPASS ****\r\nSYST\nQUIT\r\n")


class Clients(ServerTestCase):
    def test_second_client_takes_over(self):
        first, first_reader = self.server.raw()
        self.addCleanup(first.close)
        second = self.server.ftp()
        self.assertEqual(first_reader.readline(), b"")  # cut off without a word
        self.assertEqual(second.sendcmd("SYST"), "200 KestruneFTP - Version: 1.0.0")
        second.quit()

    def test_quit_and_drop_leave_the_server_listening(self):
        self.server.ftp().quit()
        self.server.ftp().close()  # dropped without QUIT
        again = self.server.ftp()
        self.assertTrue(again.pwd() == "/")
        again.quit()

    def test_sigterm_exits_cleanly(self):
        self.server.ftp()
        self.assertEqual(self.server.stop(), 0)


class StopOnDisconnect(unittest.TestCase):
    def test_quit_stops_the_server_and_the_process_exits(self):
        server = Server("--stop-on-disconnect")
        self.addCleanup(server.close)
        server.ftp().quit()
        self.assertEqual(server.proc.wait(timeout=TIMEOUT), 0)
        server.wait_for_line(r"^Server stopped - ")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", server.port), timeout=2)


class CommandLine(unittest.TestCase):
    def run_binary(self, *args):
        return subprocess.run([BINARY, *args], capture_output=True, text=True, timeout=TIMEOUT,
                              stdin=subprocess.DEVNULL)

    def test_help_and_version(self):
        self.assertIn("--headless", self.run_binary("--help").stdout)
        self.assertIn("1.0.0", self.run_binary("--version").stdout)

    def test_bad_values_are_refused_in_one_line(self):
        for args in (["--port", "70000"], ["--root", "/no/such/folder"], ["--bind", "localhost"],
                     ["--bind", "127.0.0.256"]):
            with self.subTest(args=args):
                result = self.run_binary("--headless", *args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"^kestruneftp: .*\n$")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    def test_bind_listens_on_that_address_only(self):
        try:
            socket.create_server(("::1", 0), family=socket.AF_INET6).close()
        except OSError:
            self.skipTest("no IPv6 loopback here")
        for bound, other in (("127.0.0.1", "::1"), ("::1", "127.0.0.1")):
            with self.subTest(bind=bound):
                server = Server(bind=bound)
                self.addCleanup(server.close)
                sock, reader = server.raw()
                self.assertEqual(sock.getpeername()[0], bound)
                sock.close()
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection((other, server.port), timeout=TIMEOUT).close()

    def test_port_in_use_reports_the_error_and_keeps_running(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        self.addCleanup(busy.close)
        server = Server(port=busy.getsockname()[1])
        self.addCleanup(server.close)
        server.wait_for_line(r"^Error - \d+, Address already in use$")
        time.sleep(0.2)
        self.assertIsNone(server.proc.poll())


if __name__ == "__main__":
    unittest.main()
