# SPDX-License-Identifier: Apache-2.0
"""The drop page's login in a real browser: the page asks for what the server asks (a user name
only with a password per user), says when a password is wrong, uploads once logged in into the
user's own folder, shows the stored file's SHA-256, and keeps nothing of the password.

One command: KESTRUNEFTP=build/Debug/bin/kestruneftp /usr/bin/python3 tests/e2e/test_drop_page_login.py
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import Server, run_client
from test_passwords import PASSWORDS, SHARED, hash_line, password_file

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser", "drop_login.js")
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
HTTP_PORT_LINE = r"Uploads over (HTTPS?) - port (\d+)"


class PageLoginPerUser(unittest.TestCase):
    """A password per user, over HTTPS with the server's own certificate."""

    server_args = ("--tls", "on")
    scheme = "https"
    user = "alice"
    password = PASSWORDS["alice"]
    folder = "alice"

    @classmethod
    def password_lines(cls):
        return "".join(hash_line(p, u) for u, p in PASSWORDS.items())

    def setUp(self):
        modules = subprocess.run(["npm", "root", "-g"], capture_output=True, text=True).stdout.strip()
        if not (os.access(CHROMIUM, os.X_OK) and os.path.isdir(os.path.join(modules, "puppeteer-core"))):
            self.fail("missing Chromium or puppeteer-core: run scripts/install-deps.sh")
        self.modules = modules
        self.local = tempfile.mkdtemp(prefix="kes-login-")
        self.addCleanup(shutil.rmtree, self.local)
        self.server = Server("--http", "0", "--password-file",
                             password_file(self.local, self.password_lines()), *self.server_args)
        self.addCleanup(self.server.close)
        scheme, port = re.search(HTTP_PORT_LINE, self.server.wait_for_line(HTTP_PORT_LINE)).groups()
        self.assertEqual(scheme.lower(), self.scheme)
        self.base = f"{self.scheme}://127.0.0.1:{port}"

    def test_the_page_asks_refuses_a_wrong_password_then_uploads_and_keeps_no_password(self):
        local = os.path.join(self.local, "Grüße.bin")
        with open(local, "wb") as out:
            out.write(os.urandom(600_000))
        wrong = self.password + " typo"
        done = run_client(["env", "LC_ALL=C.UTF-8", f"NODE_PATH={self.modules}", f"CHROMIUM={CHROMIUM}",
                           f"USER_NAME={self.user}", f"WRONG={wrong}", f"PASSWORD={self.password}",
                           "node", SCRIPT, self.base + "/", local], timeout=240)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertNotIn(b"unexpected dialog", done.stderr)
        shown = json.loads(done.stdout)

        self.assertEqual(shown["asked"]["text"], "This server asks for a password.")
        self.assertEqual(shown["asked"]["asksUser"], bool(self.folder))
        self.assertEqual(shown["wrong"]["text"], "Wrong user name or password.")
        self.assertEqual(shown["end"]["state"], "stored", shown["end"]["message"])
        stored = os.path.join(self.server.root, self.folder, "Grüße.bin")
        with open(stored, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(local, "rb") as f:
            self.assertEqual(digest, hashlib.sha256(f.read()).hexdigest())
        self.assertEqual(shown["end"]["sha256"], digest)
        for secret in (self.password, wrong):
            self.assertFalse([kept for kept in shown["storage"] if secret in kept], shown["storage"])
            with open(self.server.log, encoding="utf-8", errors="replace") as log:
                self.assertNotIn(secret, log.read())
            self.assertNotIn(secret, "\n".join(self.server.lines))


class PageLoginShared(PageLoginPerUser):
    """One shared password, over plain HTTP: no user name is asked for."""

    server_args = ("--tls", "off")
    scheme = "http"
    user = ""
    password = SHARED
    folder = ""

    @classmethod
    def password_lines(cls):
        return hash_line(SHARED)


if __name__ == "__main__":
    unittest.main()
