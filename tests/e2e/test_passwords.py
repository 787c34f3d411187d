# SPDX-License-Identifier: Apache-2.0
"""End-to-end: a password file. Right and wrong passwords over clear and TLS control connections,
the growing wait after each failure and the shut-out that follows, passwords kept out of every log,
per-user folders that keep users apart, and --hash-password's lines."""
import ftplib
import hashlib
import io
import os
import re
import select
import socket
import ssl
import stat
import subprocess
import tempfile
import time
import unittest

from harness import ReusingFtpTls, BINARY, TIMEOUT, DataPort, Server

SHARED = "open sesame"
PASSWORDS = {"alice": "alice's secret", "bob": "b0b pa55 w0rd"}


def hash_line(password, user=None):
    """What --hash-password prints for password, piped in as a line."""
    done = subprocess.run([BINARY, "--hash-password", *([user] if user else [])],
                          input=password + "\n", capture_output=True, text=True, timeout=TIMEOUT,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    assert done.returncode == 0, done.stderr
    return done.stdout


def password_file(folder, text):
    path = os.path.join(folder, "passwords")
    with open(path, "w") as out:
        out.write(text)
    os.chmod(path, 0o600)
    return path


def contents(path, mode="rb"):
    with open(path, mode) as file:
        return file.read()


def tls_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class Fixture(unittest.TestCase):
    """A server with a password file made of lines; self.server after serve()."""

    @classmethod
    def setUpClass(cls):
        cls.shared_line = hash_line(SHARED)
        cls.user_lines = "".join(hash_line(p, u) for u, p in PASSWORDS.items())

    def serve(self, lines, *args, clients=20, env=None):
        tmp = tempfile.TemporaryDirectory(prefix="kes-pw-")
        self.addCleanup(tmp.cleanup)
        self.xferlog = os.path.join(tmp.name, "xferlog")
        path = password_file(tmp.name, "# the drop box's passwords\n\n" + lines)
        self.server = Server("--password-file", path, "--xferlog", self.xferlog,
                             "--max-clients", str(clients), *args, env=env)
        self.addCleanup(self.server.close)
        return self.server

    def login(self, user, password):
        """A raw session after USER and PASS; returns (sock, reader, PASS's reply, seconds)."""
        sock, reader = self.server.raw()
        sock.sendall(f"USER {user}\r\n".encode())
        reader.readline()
        began = time.monotonic()
        sock.sendall(f"PASS {password}\r\n".encode())
        reply = reader.readline().decode().rstrip("\r\n")
        return sock, reader, reply, time.monotonic() - began

    def command(self, sock, reader, line):
        sock.sendall(line.encode() + b"\r\n")
        return reader.readline().decode().rstrip("\r\n")

    def store(self, sock, reader, command, data):
        """An active-mode upload; returns the replies, the last the final one or a refusal."""
        port = DataPort()
        self.addCleanup(port.close)
        self.assertTrue(self.command(sock, reader, port.line.decode().strip()).startswith("200"))
        first = self.command(sock, reader, command)
        if not first.startswith("150"):
            return [first]
        conn = port.accept()
        conn.sendall(data)
        conn.close()
        return [first, reader.readline().decode().rstrip("\r\n")]

    def assert_never_logged(self, secrets):
        command_log = contents(self.server.log).decode("utf-8", "replace")
        xferlog = contents(self.xferlog, "r") if os.path.exists(self.xferlog) else ""
        for secret in secrets:
            for name, text in (("command log", command_log), ("xferlog", xferlog),
                               ("status lines", "\n".join(self.server.lines))):
                self.assertNotIn(secret, text, name)
        self.assertIn("PASS ****", command_log)


class SharedPassword(Fixture):
    def test_browser_uploads_without_the_password_are_refused(self):
        server = self.serve(self.shared_line, "--http", "0", "--tls", "off")
        line = server.wait_for_line(r"^Uploads over HTTP - port \d+")
        url = f"http://127.0.0.1:{int(line.rsplit(' ', 1)[1])}/sneaked.txt"
        done = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-T", "-",
                               url], input=b"no password", capture_output=True, timeout=TIMEOUT)
        self.assertEqual(done.stdout, b"401", done.stderr)
        self.assertEqual(os.listdir(server.root), [])

    def test_right_and_wrong_passwords_over_clear_and_tls_and_none_reach_a_log(self):
        self.serve(self.shared_line)
        for label, password, wanted in (("right", SHARED, "230 "), ("wrong", "open sesame!", "530 Login incorrect.")):
            with self.subTest(label, over="clear"):
                sock, reader, reply, _ = self.login("anyone", password)
                self.assertTrue(reply.startswith(wanted), reply)
                if wanted.startswith("230"):
                    self.assertEqual(self.store(sock, reader, "STOR clear.txt", b"clear")[-1],
                                     "226 Completed...")
            with self.subTest(label, over="tls"):
                client = ReusingFtpTls(context=tls_context(), timeout=TIMEOUT)
                self.addCleanup(client.close)
                client.connect(self.server.host, self.server.port)
                if wanted.startswith("230"):
                    self.assertTrue(client.login("someone else", password).startswith(wanted))
                    client.prot_p()
                    client.set_pasv(False)
                    client.storbinary("STOR tls.txt", io.BytesIO(b"private"))
                else:
                    with self.assertRaises(ftplib.error_perm) as refused:
                        client.login("someone else", password)
                    self.assertEqual(str(refused.exception), wanted)
        self.assertEqual(contents(os.path.join(self.server.root, "tls.txt")), b"private")
        # Two clear passwords, one warning; the TLS logins none.
        warnings = [line for line in self.server.lines if "Password sent unencrypted" in line]
        self.assertEqual(len(warnings), 1, self.server.lines)
        self.assertIn("--tls required", warnings[0])
        self.assertEqual(sorted(os.listdir(self.server.root)), ["clear.txt", "tls.txt"])
        self.assert_never_logged([SHARED, "open sesame!", "sesame"])

    def test_each_failure_waits_twice_as_long_until_the_address_is_shut_out(self):
        self.serve(self.shared_line)
        sock, reader, reply, first = self.login("eve", "guess 0")
        self.assertEqual(reply, "530 Login incorrect.")
        waits = [first]
        for guess in (1, 2):
            sent = time.monotonic()
            sock.sendall(b"USER eve\r\n")
            reader.readline()
            sock.sendall(f"PASS guess {guess}\r\n".encode())
            self.assertEqual(reader.readline(), b"530 Login incorrect.\r\n")
            waits.append(time.monotonic() - sent)
        # Each wait also holds the password's check, which a busy machine makes slower.
        for wait, wanted in zip(waits, (1, 2, 4)):
            self.assertGreaterEqual(wait, wanted - 0.05)
            self.assertLess(wait, wanted + 3)
        self.server.wait_for_line(r"Failed login - 127\.0\.0\.1 - answered after 4 s")

        # Seven more at once make ten within the minute: the tenth is shut out, not made to wait.
        guessers = [self.login_sent("eve", f"guess {n}") for n in range(3, 10)]
        readable, _, _ = select.select([s for s, _ in guessers], [], [], 15)
        self.assertEqual(len(readable), 1, "one answer well before the others' waits of 8 s and more")
        sock_out, reader_out = next(g for g in guessers if g[0] is readable[0])
        self.assertEqual(reader_out.readline(), b"421 Too many failed logins; try again later.\r\n")
        self.assertEqual(reader_out.readline(), b"", "the connection is closed")
        self.server.wait_for_line(r"Too many failed logins - 127\.0\.0\.1 - shut out for 60 s")

        # Shut out, even the right password is refused at once, unchecked.
        _, reader, reply, seconds = self.login("anyone", SHARED)
        self.assertEqual(reply, "421 Too many failed logins; try again later.")
        self.assertLess(seconds, 1)
        self.assert_never_logged(["guess "])

    def login_sent(self, user, password):
        sock, reader = self.server.raw()
        sock.sendall(f"USER {user}\r\n".encode())
        reader.readline()
        sock.sendall(f"PASS {password}\r\n".encode())
        return sock, reader


class OneClientAtATime(Fixture):
    """With one client at a time, a newcomer takes over only once its password has opened."""

    def setUp(self):
        self.serve(self.shared_line, "--stop-on-disconnect", "--tls", "off", clients=1)

    def test_the_client_at_work_is_cut_off_only_by_a_newcomer_that_logs_in(self):
        sock, reader, reply, _ = self.login("uploader", SHARED)
        self.assertTrue(reply.startswith("230 "), reply)
        port = DataPort()
        self.addCleanup(port.close)
        self.assertTrue(self.command(sock, reader, port.line.decode().strip()).startswith("200"))
        self.assertEqual(self.command(sock, reader, "STOR big.bin"), "150 Prepare to upload...")
        data = port.accept()
        self.addCleanup(data.close)
        data.sendall(b"first half ")

        # Newcomers that connect, give a wrong password or leave without logging in disturb
        # nothing: not the upload, not the listener (stop-on-disconnect is on).
        guesser, guesser_reader, reply, _ = self.login("eve", "a wrong guess")
        self.assertEqual(reply, "530 Login incorrect.")
        quitter, quitter_reader = self.server.raw()
        self.assertTrue(self.command(quitter, quitter_reader, "QUIT").startswith("221"))
        self.assertEqual(quitter_reader.readline(), b"")
        data.sendall(b"second half")
        data.close()
        self.assertEqual(reader.readline(), b"226 Completed...\r\n")
        self.assertEqual(contents(os.path.join(self.server.root, "big.bin")),
                         b"first half second half")
        self.assertEqual(self.command(sock, reader, "PWD"), '257 "/" is current directory.')

        # The right password takes over: the client before is cut off without a word.
        self.assertTrue(self.command(guesser, guesser_reader, "USER eve").startswith("331"))
        self.assertTrue(self.command(guesser, guesser_reader, f"PASS {SHARED}").startswith("230 "))
        self.assertEqual(reader.readline(), b"")
        self.assertEqual(self.command(guesser, guesser_reader, "PWD"),
                         '257 "/" is current directory.')

    def test_only_a_few_may_wait_to_log_in_beside_the_client_at_work(self):
        sock, reader, reply, _ = self.login("uploader", SHARED)
        self.assertTrue(reply.startswith("230 "), reply)
        waiting = [self.server.raw() for _ in range(8)]
        with socket.create_connection((self.server.host, self.server.port),
                                      timeout=TIMEOUT) as extra:
            self.assertEqual(extra.makefile("rb").readline(),
                             b"421 Too many users, try again later.\r\n")
        self.assertEqual(self.command(sock, reader, "PWD"), '257 "/" is current directory.')
        # One that leaves makes room for the next, once the server has seen it go.
        waiting.pop()[0].close()
        deadline = time.monotonic() + TIMEOUT
        while True:
            with socket.create_connection((self.server.host, self.server.port),
                                          timeout=TIMEOUT) as next_one:
                greeting = next_one.makefile("rb").readline()
            if greeting.startswith(b"220 ") or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertTrue(greeting.startswith(b"220 "), greeting)


# Records each run's KESTRUNE_PATH and argument, one line a run.
PATH_HOOK = """#!/bin/sh
printf '%s %s\\n' "$KESTRUNE_PATH" "$1" >> "$HOOK_RECORD"
"""


class PerUserFolders(Fixture):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="kes-pw-hook-")
        self.addCleanup(scratch.cleanup)
        hook = os.path.join(scratch.name, "hook")
        with open(hook, "w") as out:
            out.write(PATH_HOOK)
        os.chmod(hook, 0o755)
        self.hook_record = os.path.join(scratch.name, "record")
        self.serve(self.user_lines, "--on-upload", hook, env={"HOOK_RECORD": self.hook_record})
        root = self.server.root
        self.alice = os.path.join(root, "alice")
        self.bob = os.path.join(root, "bob")

    def bob_uploads(self):
        """bob stores a file and leaves a cut upload; returns what his folder then holds."""
        sock, reader, reply, _ = self.login("bob", PASSWORDS["bob"])
        self.assertTrue(reply.startswith("230 "), reply)
        self.assertEqual(self.command(sock, reader, "MKD inner")[:3], "257")
        self.assertEqual(self.store(sock, reader, "STOR f.txt", b"bob's")[-1], "226 Completed...")
        with open(os.path.join(self.bob, ".cut.bin.part"), "wb") as part:
            part.write(b"half")
        return sorted(os.listdir(self.bob))

    def test_each_user_uploads_into_a_folder_of_their_own_made_at_first_login(self):
        self.assertFalse(os.path.exists(self.alice))
        sock, reader, reply, _ = self.login("alice", PASSWORDS["alice"])
        self.assertTrue(reply.startswith("230 "), reply)
        self.assertTrue(os.path.isdir(self.alice))
        self.assertEqual(self.command(sock, reader, "PWD"), '257 "/" is current directory.')
        self.assertEqual(self.store(sock, reader, "STOR /a.txt", b"alice's")[-1], "226 Completed...")
        self.assertEqual(contents(os.path.join(self.alice, "a.txt")), b"alice's")
        # A user's password opens that user alone; a user with no line is refused.
        for user, password in (("alice", PASSWORDS["bob"]), ("carol", PASSWORDS["bob"])):
            with self.subTest(user=user):
                self.assertEqual(self.login(user, password)[2], "530 Login incorrect.")
        self.assertFalse(os.path.exists(os.path.join(self.server.root, "carol")))
        self.assert_never_logged(PASSWORDS.values())

    def test_the_operator_sees_where_a_users_file_lies_and_the_user_their_own_view(self):
        sock, reader, reply, _ = self.login("alice", PASSWORDS["alice"])
        self.assertTrue(reply.startswith("230 "), reply)
        self.assertEqual(self.command(sock, reader, "MKD photos"),
                         '257 "/photos" Directory created...')
        self.assertEqual(self.command(sock, reader, "CWD photos"), "250 set to Directory .../photos")
        self.assertEqual(self.store(sock, reader, "STOR a.txt", b"alice's")[-1], "226 Completed...")
        digest = hashlib.sha256(b"alice's").hexdigest()
        self.assertEqual(self.command(sock, reader, "HASH a.txt"), f"213 SHA-256 0-7 {digest} a.txt")

        stored = os.path.join(self.alice, "photos", "a.txt")
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline and not (
                os.path.exists(self.hook_record) and contents(self.hook_record).endswith(b"\n")):
            time.sleep(0.05)
        self.assertEqual(contents(self.hook_record, "r"), f"/alice/photos/a.txt {stored}\n")
        self.assertIn(" /alice/photos/a.txt b _ i a alice ftp ", contents(self.xferlog, "r"))
        for line in ("Directory created - /alice/photos", "set to Directory - /alice/photos",
                     "Ricezione file - /alice/photos/a.txt"):
            with self.subTest(line):
                self.server.wait_for_line(" - " + re.escape(line) + "$")

    def test_a_user_cannot_reach_another_users_folder(self):
        before = self.bob_uploads()
        sock, reader, reply, _ = self.login("alice", PASSWORDS["alice"])
        self.assertTrue(reply.startswith("230 "), reply)
        # A link the operator left in alice's folder leads into bob's: followed, it is outside.
        os.symlink(self.bob, os.path.join(self.alice, "to-bob"))
        refused = ("550", "553", "554")
        for line in ("CWD ../bob", "CWD /../bob", "CWD ..", "CDUP", "CWD to-bob", "SIZE ../bob/f.txt",
                     "SIZE to-bob/f.txt", "MLST ../bob", "MKD ../bob/new", "MKD to-bob/new"):
            with self.subTest(line):
                answer = self.command(sock, reader, line)
                self.assertNotIn("bob/", answer.replace("to-bob", ""))
                if line.startswith(("CWD", "CDUP")):
                    self.assertEqual(self.command(sock, reader, "PWD"),
                                     '257 "/" is current directory.', answer)
                else:
                    self.assertTrue(answer.startswith(refused), answer)
        for command in ("STOR ../bob/f.txt", "STOR /../bob/x", "STOR to-bob/f.txt",
                        "APPE ../bob/cut.bin", "APPE to-bob/cut.bin", "STOR bob/f.txt"):
            with self.subTest(command):
                replies = self.store(sock, reader, command, b"alice's bytes")
                self.assertEqual(len(replies), 1, "refused before any 150")
                self.assertTrue(replies[0].startswith(refused + ("501",)), replies)
        with self.subTest("REST then STOR into bob's cut upload"):
            self.assertTrue(self.command(sock, reader, "REST 4").startswith("350"))
            replies = self.store(sock, reader, "STOR to-bob/cut.bin", b"tail")
            self.assertTrue(replies[-1].startswith(refused), replies)
        with self.subTest("LIST of bob's folder"):
            port = DataPort()
            self.addCleanup(port.close)
            self.command(sock, reader, port.line.decode().strip())
            self.assertTrue(self.command(sock, reader, "LIST ../bob").startswith("550"))
        self.assertEqual(sorted(os.listdir(self.bob)), before)
        self.assertEqual(contents(os.path.join(self.bob, "f.txt")), b"bob's")
        self.assertEqual(contents(os.path.join(self.bob, ".cut.bin.part")), b"half")
        self.assertFalse(os.path.exists(os.path.join(self.server.root, "f.txt")))


class PasswordFileProblems(unittest.TestCase):
    def test_a_file_that_cannot_be_used_stops_the_start_without_showing_its_lines(self):
        good = hash_line("pw")
        cases = (
            ("missing", None, 0o600, "No such file"),
            ("group-writable", good, 0o620, "chmod go-w"),
            ("not a hash", "alice:hunter2\n", 0o600, "line 1: not an Argon2id hash"),
            ("shared and per-user", good + "alice:" + good, 0o600, "line 2: a shared password"),
            ("a user that cannot be a folder", "../up:" + good, 0o600, "line 1: not a user name"),
            ("nothing but comments", "# none yet\n", 0o600, "holds no password"),
        )
        for label, text, mode, wanted in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "passwords")
                if text is not None:
                    with open(path, "w") as out:
                        out.write(text)
                    os.chmod(path, mode)
                done = subprocess.run([BINARY, "--headless", "--port", "0", "--bind", "127.0.0.1",
                                       "--root", tmp, "--log", os.path.join(tmp, "log"),
                                       "--password-file", path],
                                      capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(done.returncode, 2, done.stdout)
                self.assertIn(f"--password-file {path}: ", done.stderr)
                self.assertIn(wanted, done.stderr)
                for secret in ("hunter2", "$argon2id$"):
                    self.assertNotIn(secret, done.stderr + done.stdout)


class HashPassword(unittest.TestCase):
    def test_hash_lines_are_argon2id_and_never_the_password(self):
        plain = hash_line("pa:ss word")
        named = hash_line("pa:ss word", "carol")
        self.assertRegex(plain, r"^\$argon2id\$v=19\$m=65536,t=2,p=1\$[^:\s]+\n$")
        self.assertRegex(named, r"^carol:\$argon2id\$")
        self.assertNotEqual(plain, named[len("carol:"):], "a fresh salt each time")
        self.assertNotIn("pa:ss", plain + named)
        for args, text in ((["--hash-password"], ""), (["--hash-password", "../x"], "pw\n")):
            with self.subTest(args=args):
                done = subprocess.run([BINARY, *args], input=text, capture_output=True, text=True,
                                      timeout=TIMEOUT)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    unittest.main()
