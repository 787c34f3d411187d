# SPDX-License-Identifier: Apache-2.0
"""End-to-end: the control connection, driven by ftplib and by a raw socket."""
import contextlib
import ftplib
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

from harness import (BINARY, TIMEOUT, DataPort, Server, ServerTestCase, has_ipv6_loopback, login_raw, reset_and_close,
                     refusing_port, run_client)

# The system type command-line clients look for before they choose binary type themselves.
SYST_REPLY = "215 UNIX Type: L8 - KestruneFTP - Version: 1.0.1"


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
            ("REST 0", "350 This server can accept only data in app directory... USE command STOR"),
            ("REST 10", "350 Restarting at 10. Send STOR or APPE."),
        ]
        for command, reply in cases:
            with self.subTest(command=command):
                self.assertEqual(client.sendcmd(command), reply)
        for command, error, reply in [
            ("NOOP", ftplib.error_perm, "500 Unknow Command..."),
            ("TYPE E", ftplib.error_perm, "504 Type not supported."),
            ("SIZE nothing.bin", ftplib.error_perm, "550 Could not get file size."),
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
        sent = b"USER bob\r\npass lowercase\r\nPASS topsecret\r\n\xff\xf4PASS behind a Telnet IP\r\nSYST\nQUIT\r\n"
        sock.sendall(sent)
        self.assertEqual(reader.readline()[:3], b"331")
        reader.read()  # until the server closes
        with open(self.server.log, "rb") as log:
            self.assertEqual(log.read(), b"USER bob\r\npass ****\r\nPASS ****\r\n\\xff\\xf4PASS ****\r\nSYST\nQUIT\r\n")

    def test_client_text_is_shown_and_logged_with_its_controls_visible(self):
        cases = [
            # (label, USER line as sent, as the log and the status line show it)
            ("escape sequences", b"USER \x1b[2K\x1b[1Aevil\x1b]0;title\x07",
             r"USER \x1b[2K\x1b[1Aevil\x1b]0;title\x07"),
            ("NUL and bare CR", b"USER a\x00b\rc", r"USER a\x00b\x0dc"),
            ("DEL and a C1 control", "USER a\x7fb\u009bc".encode(), r"USER a\x7fb\x9bc"),
            ("not UTF-8", b"USER caf\xe9", r"USER caf\xe9"),
            ("plain UTF-8 kept", "USER café".encode(), "USER café"),
            ("direction overrides, isolates, line separators",
             "USER a\u202eb\u2066c\u2069\u2028d\u2029".encode(), r"USER a\u202eb\u2066c\u2069\u2028d\u2029"),
            ("other scripts and emoji kept", "USER Пётр 王 👨\u200d👩\u200d👧".encode(),
             "USER Пётр 王 👨\u200d👩\u200d👧"),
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


NOT_FOUND = "501 Error: 76, Path not found"
SYNTAX = "501 Syntax error in parameters or arguments."
NOT_LOGGED_IN = "530 Please login with USER and PASS."
UPLOAD, LISTING = "150 Prepare to upload...", "150 Directory..."
REFUSED = "425 Can't open data connection."
ABORTED = "426 Connection closed; transfer aborted."
AIMED = "200 Port completed... on: <the listener>"


class OneFinalReply(ServerTestCase):
    """Each failure path of each command ends in exactly one final reply. A second one would be
    read as the answer to the next command and leave every later reply one behind, so every case
    ends with one more command whose reply must come next."""

    def cases(self):
        def cut(sock, conn):
            self.server.wait_for_line("^Ricezione file - cut.bin$")
            conn.sendall(b"x" * 1000)
            reset_and_close(conn)

        def abort(sock, conn):
            conn.sendall(b"x" * 1000)
            sock.sendall(b"\xff\xf4\xff\xf2ABOR\r\n")

        def remove_gone():
            os.rmdir(os.path.join(self.server.root, "gone"))

        dead = refusing_port(self)
        aim_dead = (f"PORT 127,0,0,1,{dead >> 8},{dead & 255}", [f"200 Port completed... on: 127.0.0.1:{dead}"])
        # (label, logged in, steps): a step is a line, its replies and what the client does on the
        # data connection before they come, or something done to the upload root between lines.
        # The line PORT aims the data connection at a live listener, which AIMED stands for.
        return [
            ("not logged in", False, [
                ("PWD", [NOT_LOGGED_IN]), ("STOR a", [NOT_LOGGED_IN]), ("ABOR", [NOT_LOGGED_IN]),
                ("PASS x", ["503 Login with USER first."])]),
            ("unknown and overlong lines", True, [
                ("RETR a", ["500 Unknow Command..."]), ("X" * 5000, ["500 Command line too long."])]),
            ("PORT", True, [("PORT 10,0,0,7,4,1", ["500 Illegal PORT command."])]),
            ("REST", True, [
                ("REST 1000", ["350 Restarting at 1000. Send STOR or APPE."]), ("PORT", [AIMED]),
                ("STOR f.txt", ["554 Requested action not taken: invalid REST parameter."]), ("REST x", [SYNTAX])]),
            ("SIZE", True, [("SIZE f.txt", ["213 0"]), ("SIZE d", ["550 Could not get file size."])]),
            ("TYPE", True, [("TYPE E", ["504 Type not supported."]), ("TYPE", [SYNTAX])]),
            ("CWD", True, [
                ("CWD nowhere", [NOT_FOUND]), ("CWD f.txt", ["501 Error: 20, Not a directory"]), ("CWD", [SYNTAX])]),
            ("MKD", True, [
                ("MKD d", ["550 Folder already exists."]), ("MKD f.txt", ["501 Error: 17, File exists"]), ("MKD x/y", [NOT_FOUND]), ("MKD", [SYNTAX])]),
            ("transfers before PORT", True, [("LIST", [REFUSED]), ("STOR a", [REFUSED])]),
            ("data connection refused", True, [
                aim_dead, ("LIST", [LISTING, REFUSED]), ("STOR a", [UPLOAD, REFUSED])]),
            ("LIST in a folder that has gone", True, [
                ("MKD gone", ['257 "/gone" Directory created...']), ("CWD gone", ["250 set to Directory .../gone"]),
                remove_gone, ("PORT", [AIMED]), ("LIST", [NOT_FOUND])]),
            ("STOR without a name", True, [("STOR", [SYNTAX])]),
            ("STOR into a missing folder", True, [
                ("CWD d", ["250 set to Directory .../d"]), ("PORT", [AIMED]), ("STOR nosuch/x.txt", [NOT_FOUND]),
                ("PWD", ['257 "/" is current directory.'])]),
            ("STOR over a folder", True, [
                ("PORT", [AIMED]), ("STOR d", [UPLOAD, "501 Error: 21, Is a directory"])]),
            ("upload cut", True, [
                ("PORT", [AIMED]), ("STOR cut.bin", [UPLOAD, "501 Error: 104, Connection reset by peer"], cut)]),
            ("ABOR during an upload", True, [
                ("PORT", [AIMED]), ("STOR a.bin", [UPLOAD, ABORTED, "226 Abort successful."], abort),
                ("ABOR", ["225 No transfer to abort."])]),
            ("a new command ends the running transfer, then gets its own reply", True, [
                ("PORT", [AIMED]), ("STOR b.bin", [UPLOAD]), ("PORT", [ABORTED, AIMED])]),
        ]

    def test_each_failure_path_gets_one_final_reply(self):
        os.makedirs(os.path.join(self.server.root, "d"))
        open(os.path.join(self.server.root, "f.txt"), "wb").close()
        for label, logged_in, steps in self.cases():
            with self.subTest(label):
                sock, reader = self.server.raw()
                if logged_in:
                    login_raw(sock, reader)
                data = DataPort()
                self.addCleanup(data.close)
                for step in steps:
                    if callable(step):
                        step()
                        continue
                    line, replies, *on_data = step
                    if line == "PORT":
                        line = data.line.decode().strip()
                    aimed = f"200 Port completed... on: 127.0.0.1:{data.port}"
                    replies = [aimed if reply == AIMED else reply for reply in replies]
                    sock.sendall(line.encode() + b"\r\n")
                    # The data connection stays open until the replies are in: a close would end the upload.
                    with data.accept() if on_data else contextlib.nullcontext() as conn:
                        if on_data:
                            on_data[0](sock, conn)
                        got = [reader.readline().decode("utf-8", "replace").rstrip("\r\n") for _ in replies]
                    self.assertEqual(got, replies, line[:20])
                self.assertEqual(self.command(sock, reader, b"NOOP\r\n"), "500 Unknow Command...")
                sock.close()
        # Cut uploads leave partial files to resume from, and nothing else.
        self.assertEqual(sorted(n for n in os.listdir(self.server.root) if not n.endswith(".part")), ["d", "f.txt"])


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
        self.assertIn("1.0.1", self.run_binary("--version").stdout)

    def test_bad_values_are_refused_in_one_line(self):
        cases = [
            ["--port", "70000"],
            ["--root", "/no/such/folder"],
            ["--bind", "localhost"],
            ["--bind", "127.0.0.256"],
            ["--idle-timeout", "0"],
            ["--data-timeout", "5s"],
            ["--login-timeout", "-1"],
            ["--min-free-space", "1.5G"],
            ["--max-file-size", "10T"],
            ["--log-max-size", "0"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = self.run_binary("--headless", *args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, rf"^kestruneftp: {args[0]}\b.*\n$")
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
        server.wait_for_line(r"^Error - \d+, Address already in use - port %d$" % busy.getsockname()[1])
        time.sleep(0.2)
        self.assertIsNone(server.proc.poll())


class UnspecifiedEprtAddress(unittest.TestCase):
    """EPRT with the unspecified address (:: or 0.0.0.0) names the client itself; the rest of
    EPRT's checks stay."""

    def test_eprt_of_the_unspecified_address_aims_at_the_client(self):
        server = Server()
        self.addCleanup(server.close)
        data = DataPort()
        self.addCleanup(data.close)
        sock, reader = server.raw()
        login_raw(sock, reader)
        illegal = "500 Illegal EPRT command."
        cases = [
            (f"EPRT |2|::|{data.port}|", illegal),  # the other family than the connection's
            ("EPRT |1|0.0.0.0|1023|", illegal),
            (f"EPRT |1|0.0.0.0|{data.port}|", f"200 Port completed... on: 127.0.0.1:{data.port}"),
        ]
        for line, reply in cases:
            with self.subTest(line=line):
                sock.sendall(line.encode() + b"\r\n")
                self.assertEqual(reader.readline().decode().rstrip("\r\n"), reply)
        sock.sendall(b"LIST\r\n")
        self.assertEqual(reader.readline(), b"150 Directory...\r\n")
        self.assertEqual(data.receive_all(), b"")
        self.assertEqual(reader.readline(), b"226 Completed...\r\n")

    @unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback here")
    def test_lftp_uploads_in_ipv6_active_mode(self):
        server = Server(bind="::1")
        self.addCleanup(server.close)
        content = bytes(range(256)) * 1000
        with tempfile.TemporaryDirectory(prefix="kes-src-") as local:
            with open(os.path.join(local, "v6.bin"), "wb") as out:
                out.write(content)
            done = run_client(["lftp", "-c", "set ftp:passive-mode off; set cmd:fail-exit yes; "
                               "set net:max-retries 1; set net:timeout 20; set ftp:ssl-allow no; "
                               f"open -u bob,secret ftp://[::1]:{server.port}; put {local}/v6.bin"])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(server.root, "v6.bin"), "rb") as stored:
            self.assertEqual(stored.read(), content)
        with open(server.log, "rb") as log:
            self.assertIn(b"EPRT |2|::|", log.read())


class PassiveModeOff(ServerTestCase):
    NOTE = ("A client asked for passive mode, which is off: turn it on in the Server menu or in "
            "Settings (headless: --passive)")

    def test_a_passive_request_is_answered_as_before_and_noted_once_a_session(self):
        for session in ("first", "second"):
            with self.subTest(session):
                start = len(self.server.lines)
                with self.server.ftp() as client:
                    for line in ("PASV", "EPSV", "PASV"):
                        with self.assertRaises(ftplib.error_perm) as refused:
                            client.sendcmd(line)
                        self.assertEqual(str(refused.exception), "500 Unknow Command...")
                    self.assertEqual(client.pwd(), "/")
                self.server.wait_for_line(re.escape(self.NOTE) + "$", start)
        notes = [line for line in self.server.lines if line.endswith(self.NOTE)]
        self.assertEqual(len(notes), 2, self.server.lines)
        with open(self.server.log, "rb") as log:
            self.assertEqual(log.read().count(self.NOTE.encode()), 2)


if __name__ == "__main__":
    unittest.main()
