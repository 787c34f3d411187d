"""End-to-end: the control connection, driven by ftplib and by a raw socket."""
import ftplib
import os
import socket
import subprocess
import time
import unittest

from harness import BINARY, TIMEOUT, Server, ServerTestCase, login_raw

# The system type command-line clients look for before they choose binary type themselves.
SYST_REPLY = "215 UNIX Type: L8 - KestruneFTP - Version: 1.0.0"


class LoginAndReplies(ServerTestCase):
    def test_ftplib_session_gets_the_table_replies(self):
        client = self.server.ftp(login=False)
        self.assertTrue(client.getwelcome().startswith("220 KESTRUNE FTP SERVER - by "))
        self.assertTrue(client.sendcmd("USER bob").startswith("331 Welcome digit youre USER - KestruneFTP - "))
        self.assertRegex(client.sendcmd("PASS whatever"), r"^230 KestruneFTP - by .* - WELCOME\.\.\.$")
        cases = [
            ("SYST", SYST_REPLY),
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
            ("split line", [b"SY", b"S", b"T\r", b"\n"], [SYST_REPLY]),
            ("several lines in one packet", [b"SYST\r\nFOO\r\nSYST\n"],
             [SYST_REPLY, "500 Unknow Command...", SYST_REPLY]),
            ("lower-case command", [b"user bob\r\n"], ["500 Unknow Command..."]),
            ("overlong line", [b"X" * 5000 + b"\r\n", b"SYST\r\n"],
             ["500 Command line too long.", SYST_REPLY]),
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
        sent = b"USER bob\r\npass lowercase\r\nPASS topsecret\r\nSYST\nQUIT\r\n"
        sock.sendall(sent)
        self.assertEqual(reader.readline()[:3], b"331")
        reader.read()  # until the server closes
        with open(self.server.log, "rb") as log:
            self.assertEqual(log.read(), b"USER bob\r\npass ****\r\nPASS ****\r\nSYST\nQUIT\r\n")

    def test_client_text_is_shown_and_logged_with_its_controls_visible(self):
        cases = [
            # (label, USER line as sent, as the log and the status line show it)
            ("escape sequences", b"USER \x1b[2K\x1b[1Aevil\x1b]0;title\x07",
             r"USER \x1b[2K\x1b[1Aevil\x1b]0;title\x07"),
            ("NUL and bare CR", b"USER a\x00b\rc", r"USER a\x00b\x0dc"),
            ("DEL and a C1 control", "USER a\x7fb\u009bc".encode(), r"USER a\x7fb\x9bc"),
            ("not UTF-8", b"USER caf\xe9", r"USER caf\xe9"),
            ("plain UTF-8 kept", "USER café".encode(), "USER café"),
        ]
        sock, reader = self.server.raw()
        for label, line, shown in cases:
            with self.subTest(label):
                start = len(self.server.lines)
                self.assertEqual(self.command(sock, reader, line + b"\r\n")[:4], "331 ")
                self.assertEqual(self.command(sock, reader, b"PASS x\r\n")[:4], "230 ")
                status = self.server.wait_for_line("^User logged - ", start)
                if label != "not UTF-8":  # the status line holds it decoded
                    self.assertTrue(status.startswith(f"User logged - {shown[4:]} - "), repr(status))
                self.assertEqual(len(self.server.lines), start + 1, self.server.lines[start:])
        sock.close()
        with open(self.server.log, "rb") as log:
            logged = log.read().decode("utf-8", "replace").split("\r\n")
        self.assertEqual(logged[:-1], [line for _, _, shown in cases for line in (shown, "PASS ****")])


class Clients(ServerTestCase):
    def test_second_client_takes_over(self):
        first, first_reader = self.server.raw()
        self.addCleanup(first.close)
        second = self.server.ftp()
        self.assertEqual(first_reader.readline(), b"")  # cut off without a word
        self.assertEqual(second.sendcmd("SYST"), SYST_REPLY)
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

    def test_bad_values_are_refused(self):
        for args in (["--headless", "--port", "70000"], ["--headless", "--root", "/no/such/folder"]):
            with self.subTest(args=args):
                result = self.run_binary(*args)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("kestruneftp:", result.stderr)

    def test_port_in_use_reports_the_error_and_keeps_running(self):
        busy = socket.socket()
        busy.bind(("0.0.0.0", 0))
        busy.listen()
        self.addCleanup(busy.close)
        server = Server(port=busy.getsockname()[1])
        self.addCleanup(server.close)
        server.wait_for_line(r"^Error - \d+, Address already in use$")
        time.sleep(0.2)
        self.assertIsNone(server.proc.poll())


if __name__ == "__main__":
    unittest.main()
