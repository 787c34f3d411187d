# SPDX-License-Identifier: Apache-2.0
"""End-to-end: the password file over HTTP. curl and tus-js-client log in with basic auth; wrong
passwords wait longer each time until the address is shut out for FTP and HTTP alike; nothing of a
password reaches a log; and with a password per user each user's uploads land in their own folder,
where no other user can resume, write or remove them."""
import base64
import os
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import TIMEOUT, run_client
from test_http import TUS, HttpClient
from test_passwords import PASSWORDS, SHARED, hash_line, password_file


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def text_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class PasswordCase(HttpClient):
    """An HTTP server with a password file made of lines()."""

    lines = None

    @classmethod
    def setUpClass(cls):
        cls.file_text = cls.lines()

    def setUp(self):
        folder = tempfile.mkdtemp(prefix="kes-httppw-")
        self.addCleanup(shutil.rmtree, folder)
        self.extra = ("--password-file", password_file(folder, self.file_text), "--max-clients", "20")
        super().setUp()

    def put(self, path, data, user=None, password=None):
        """curl -T of data to path, logged in when a user or password is given: (status, headers)."""
        local = os.path.join(self.server._tmp.name, "upload.bin")
        with open(local, "wb") as out:
            out.write(data)
        login = ["-u", f"{user or ''}:{password}"] if password is not None else []
        done = run_client(["curl", "-q", "-sS", "--max-time", "60", "-k", *login, "-T", local, "-D", "-",
                           "-o", "/dev/null", self.base + path], timeout=90)
        head = done.stdout.decode("latin-1").split("\r\n")
        statuses = [line for line in head if line.startswith("HTTP/")]
        self.assertTrue(statuses, done.stderr)
        headers = {}
        for line in head:
            name, sep, value = line.partition(":")
            if sep:
                headers[name.strip().lower()] = value.strip()
        return int(statuses[-1].split()[1]), headers

    def tus_client(self, name, data, user, password, chunk=1024 * 1024):
        local = os.path.join(self.server._tmp.name, name)
        with open(local, "wb") as out:
            out.write(data)
        env = dict(os.environ, NODE_TLS_REJECT_UNAUTHORIZED="0",
                   TUS_HEADERS='{"Authorization": "%s"}' % basic(user, password))
        return subprocess.run([*TUS, f"{self.base}/files/", local, name, str(chunk)],
                              capture_output=True, text=True, timeout=120, env=env)

    def assert_never_logged(self, secrets):
        texts = {"command log": text_of(self.server.log), "status lines": "\n".join(self.server.lines)}
        if os.path.exists(self.xferlog):
            texts["xferlog"] = text_of(self.xferlog)
        for secret in secrets:
            for name, text in texts.items():
                self.assertNotIn(secret, text, name)


class SharedPasswordOverHttp(PasswordCase, unittest.TestCase):
    """TLS off: the password comes in the clear, which the operator is told once."""

    lines = staticmethod(lambda: hash_line(SHARED))

    def test_uploads_ask_for_the_password_and_take_only_the_right_one(self):
        status, headers, _ = self.request("PUT", "/a.txt", b"no password")
        self.assertEqual(status, 401)
        self.assertTrue(headers["www-authenticate"].startswith("Basic realm="), headers)
        self.assertEqual(headers["upload-login"], "password")
        # The page asks itself: a browser dialog would cover it.
        status, headers, _ = self.request("PUT", "/a.txt", b"x", {"X-Requested-With": "XMLHttpRequest"})
        self.assertEqual(status, 401)
        self.assertNotIn("www-authenticate", headers)
        status, _, _ = self.tus("POST", "/files/", **{"Upload-Length": "1", "Upload-Metadata": "filename YQ=="})
        self.assertEqual(status, 401)
        self.assertEqual(os.listdir(self.server.root), [])

        began = time.monotonic()
        status, _ = self.put("/a.txt", b"guessed", "eve", "open sesame!")
        self.assertEqual(status, 401)
        self.assertGreaterEqual(time.monotonic() - began, 0.95, "a wrong password is answered late")
        self.assertEqual(os.listdir(self.server.root), [])

        self.assertEqual(self.put("/a.txt", b"first", "anyone", SHARED)[0], 201)
        self.assertEqual(self.put("/sub/b.txt", b"second", "", SHARED)[0], 201)
        done = self.tus_client("c.bin", os.urandom(2 * 1024 * 1024 + 5), "someone", SHARED)
        self.assertIn("done", done.stdout, done.stdout + done.stderr)
        with open(os.path.join(self.server.root, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"first")
        self.assertEqual(sorted(os.listdir(self.server.root)), ["a.txt", "c.bin", "sub"])

        warnings = [line for line in self.server.lines if "Password sent unencrypted" in line]
        self.assertEqual(len(warnings), 1, self.server.lines)
        self.assert_never_logged([SHARED, "open sesame!", "sesame",
                                  base64.b64encode(f"anyone:{SHARED}".encode()).decode()])

    def test_failures_wait_longer_each_time_then_the_address_is_shut_out_for_ftp_too(self):
        waits = []
        for guess in range(3):
            began = time.monotonic()
            status, _, _ = self.request("PUT", "/a.txt", b"", {"Authorization": basic("eve", f"guess {guess}")})
            self.assertEqual(status, 401)
            waits.append(time.monotonic() - began)
        # Each wait also holds the password's check, which a busy machine makes slower.
        for wait, wanted in zip(waits, (1, 2, 4)):
            self.assertGreaterEqual(wait, wanted - 0.05)
            self.assertLess(wait, wanted + 3)
        self.server.wait_for_line(r"Failed login - 127\.0\.0\.1 - answered after 4 s")

        # Seven more at once make ten within the minute: the tenth is shut out, not made to wait.
        guessers = []
        for guess in range(3, 10):
            sock = self.connect()
            sock.sendall(f"PUT /a.txt HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nContent-Length: 0\r\n"
                         f"Authorization: {basic('eve', f'guess {guess}')}\r\n\r\n".encode())
            guessers.append(sock)
        readable, _, _ = select.select(guessers, [], [], 15)
        self.assertEqual(len(readable), 1, "one answer well before the others' waits of 8 s and more")
        status, headers, _ = self.exchange(readable[0], b"")
        self.assertEqual(status, 429)
        self.assertEqual(headers["retry-after"], "60")
        self.server.wait_for_line(r"Too many failed logins - 127\.0\.0\.1 - shut out for 60 s")

        # Shut out, even the right password is refused at once, over HTTP and FTP alike.
        began = time.monotonic()
        self.assertEqual(self.put("/a.txt", b"x", "anyone", SHARED)[0], 429)
        self.assertLess(time.monotonic() - began, 1)
        sock, reader = self.server.raw()
        self.addCleanup(sock.close)
        sock.sendall(f"USER anyone\r\nPASS {SHARED}\r\n".encode())
        reader.readline()
        self.assertEqual(reader.readline(), b"421 Too many failed logins; try again later.\r\n")
        self.assertEqual(os.listdir(self.server.root), [])
        self.assert_never_logged(["guess ", SHARED])


class PerUserOverHttps(PasswordCase, unittest.TestCase):
    secure = True
    lines = staticmethod(lambda: "".join(hash_line(p, u) for u, p in PASSWORDS.items()))

    def test_each_users_uploads_land_in_their_own_folder(self):
        for user, password in PASSWORDS.items():
            status, headers = self.put("/photos/a.txt", user.encode(), user, password)
            self.assertEqual(status, 201, headers)
        self.assertEqual(self.put("/a.txt", b"x", "alice", PASSWORDS["bob"])[0], 401)
        self.assertEqual(self.put("/a.txt", b"x", "mallory", PASSWORDS["bob"])[0], 401)
        data = os.urandom(2 * 1024 * 1024 + 7)
        done = self.tus_client("video.bin", data, "bob", PASSWORDS["bob"])
        self.assertIn("done", done.stdout, done.stdout + done.stderr)
        root = self.server.root
        for user in PASSWORDS:
            with open(os.path.join(root, user, "photos", "a.txt"), "rb") as f:
                self.assertEqual(f.read(), user.encode())
        with open(os.path.join(root, "bob", "video.bin"), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(sorted(os.listdir(root)), ["alice", "bob"])
        self.assertFalse(any("Password sent unencrypted" in line for line in self.server.lines))
        self.assert_never_logged(list(PASSWORDS.values()))

    def test_a_users_upload_cannot_be_resumed_written_or_removed_by_another(self):
        alice = {"Authorization": basic("alice", PASSWORDS["alice"])}
        bob = {"Authorization": basic("bob", PASSWORDS["bob"])}
        status, headers, _ = self.tus("POST", "/files/", **alice, **{
            "Upload-Length": "10", "Upload-Metadata": "filename " + base64.b64encode(b"mine.txt").decode()})
        self.assertEqual(status, 201)
        upload = headers["location"]
        patch = {"Upload-Offset": "0", "Content-Type": "application/offset+octet-stream"}
        for method, body, extra in (("HEAD", b"", {}), ("PATCH", b"0123456789", patch), ("DELETE", b"", {})):
            with self.subTest(method):
                status, _, _ = self.tus(method, upload, body, **bob, **extra)
                self.assertEqual(status, 404)
        # Names lead nowhere out of one's own folder.
        for path in ("/../alice/mine.txt", "/%2e%2e/alice/mine.txt"):
            with self.subTest(path):
                status, _, _ = self.request("PUT", path, b"bob's", bob)
                self.assertEqual(status, 400)
        status, _, _ = self.tus("PATCH", upload, b"0123456789", **alice, **patch)
        self.assertEqual(status, 204)
        with open(os.path.join(self.server.root, "alice", "mine.txt"), "rb") as f:
            self.assertEqual(f.read(), b"0123456789")
        self.assertFalse(os.path.exists(os.path.join(self.server.root, "bob", "mine.txt")))


if __name__ == "__main__":
    unittest.main()
