# SPDX-License-Identifier: Apache-2.0
"""The drop page in a real browser: a dropped folder arrives byte for byte, a refused name shows the
server's reason, and an upload cut off by the network resumes after a reload without sending again
what the server already has.

The cut is made by a proxy between the browser and the server rather than by the browser's own
network emulation: the browser's throttle only delays what the page sees, so the bytes of a request
the page saw cut may already have reached the server, and the upload may even be complete there.

One command: KESTRUNEFTP=build/Debug/bin/kestruneftp /usr/bin/python3 tests/e2e/test_drop_page.py
(headless Chromium and puppeteer-core come from scripts/install-deps.sh).
"""
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BINARY, Server, run_client  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser", "drop_page.js")
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
# The status line that names the HTTP front end's port, as "Listening on port N" names FTP's.
HTTP_PORT_LINE = r"Uploads over (HTTPS?) - port (\d+)"

# A bidirectional override makes "photo<U+202E>gpj.exe" read as photoexe.jpg: the store refuses it.
REFUSED = "photo\u202egpj.exe"
TREE = {
    "Fotos/Émile/café crème.bin": 300_000,
    "Fotos/日本/東京.txt": 5,
    "Fotos/日本/🎉 100% #1?.txt": 70_000,
    "Fotos/Zürich + Ålesund/Ωμέγα.dat": 5_000_001,
    "Fotos/empty": 0,
}
# Already in the folder before the drop, with other content: the page says it was replaced.
EARLIER = "Fotos/日本/東京.txt"


def has_http_option():
    try:
        shown = subprocess.run([BINARY, "--help"], capture_output=True, text=True, timeout=30)
    except OSError:
        return False
    return "--http" in shown.stdout + shown.stderr


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


class CuttingProxy:
    """A TCP proxy that passes the browser's bytes to the server at a set rate and, once a given
    number of them has gone through, cuts every connection and turns new ones away until a
    connection to its control port restores it, at full speed from then on."""

    def __init__(self, target_port, rate, cut_after):
        self.target_port = target_port
        self.rate = rate
        self.cut_after = cut_after
        self.sent = 0
        self.cut = False
        self.restored = False
        self.lock = threading.Lock()
        self.sockets = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.control = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.control_port = self.control.getsockname()[1]
        for accept in (self.serve, self.restore_on_request):
            threading.Thread(target=accept, daemon=True).start()

    def close(self):
        for listening in (self.listener, self.control):
            listening.close()
        self.drop_all()

    def drop_all(self):
        with self.lock:
            doomed, self.sockets = self.sockets, []
        for sock in doomed:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                refused = self.cut
            if refused:
                client.close()
                continue
            try:
                server = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.sockets += [client, server]
            threading.Thread(target=self.pump, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self.pump, args=(server, client, False), daemon=True).start()

    def pump(self, source, sink, upward):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    sink.shutdown(socket.SHUT_WR)
                    return
                if upward:
                    with self.lock:
                        if self.cut:
                            return
                        paced = not self.restored
                        self.sent += len(data)
                        cutting = paced and self.sent >= self.cut_after
                        if cutting:
                            self.cut = True
                    if cutting:
                        self.drop_all()
                        return
                    if paced:
                        time.sleep(len(data) / self.rate)
                sink.sendall(data)
        except OSError:
            return

    def restore_on_request(self):
        while True:
            try:
                asker, _ = self.control.accept()
            except OSError:
                return
            with self.lock:
                self.cut = False
                self.restored = True
            asker.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")
            asker.close()


@unittest.skipUnless(has_http_option(), f"{BINARY} has no --http option: the drop page has no server to run on")
class DropPageTest(unittest.TestCase):
    """TLS is on unless told otherwise, so the page comes over HTTPS with the server's own
    certificate, which the browser is told to accept."""

    server_args = ()
    scheme = "https"

    def setUp(self):
        modules = subprocess.run(["npm", "root", "-g"], capture_output=True, text=True).stdout.strip()
        missing = [what for what, there in (
            (CHROMIUM, os.access(CHROMIUM, os.X_OK)),
            ("puppeteer-core (npm)", os.path.isdir(os.path.join(modules, "puppeteer-core"))))
            if not there]
        if missing:
            self.fail(f"missing {', '.join(missing)}: run scripts/install-deps.sh")
        self.modules = modules
        self.server = Server("--http", "0", *self.server_args)
        self.addCleanup(self.server.close)
        scheme, port = re.search(HTTP_PORT_LINE, self.server.wait_for_line(HTTP_PORT_LINE)).groups()
        self.assertEqual(scheme.lower(), self.scheme)
        self.port = int(port)
        self.base = f"{self.scheme}://127.0.0.1:{port}"
        self.local = tempfile.mkdtemp(prefix="kes-page-")
        self.addCleanup(shutil.rmtree, self.local)

    def browse(self, scenario, page_path, *paths, base=None, **env):
        """Runs the browser script; returns what it printed, parsed."""
        base = base or self.base
        settings = [f"{name}={value}" for name, value in env.items()]
        # Chromium in the bare C locale dies on a dropped folder with non-ASCII names; people's
        # desktops run in UTF-8 locales.
        done = run_client(["env", "LC_ALL=C.UTF-8", f"NODE_PATH={self.modules}", f"CHROMIUM={CHROMIUM}", *settings,
                           "node", SCRIPT, scenario, base + page_path, *paths], timeout=240)
        self.assertEqual(done.returncode, 0, f"the browser script failed:\n{done.stderr.decode(errors='replace')}")
        return json.loads(done.stdout)

    def write(self, relative, size):
        path = os.path.join(self.local, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(os.urandom(size))
        return path

    def test_dropped_folder_arrives_byte_for_byte_and_a_refused_name_says_why(self):
        for relative, size in TREE.items():
            self.write(relative, size)
        self.write(os.path.join("Fotos", REFUSED), 10)
        inbox = os.path.join(self.server.root, "inbox")
        os.makedirs(os.path.dirname(os.path.join(inbox, EARLIER)))
        with open(os.path.join(inbox, EARLIER), "wb") as earlier:
            earlier.write(b"the earlier file")

        shown = self.browse("drop", "/inbox/", os.path.join(self.local, "Fotos"), EXPECT_FILES=len(TREE) + 1)

        self.assertEqual(shown["folder"], "/inbox")
        states = {row["path"]: (row["state"], row["message"]) for row in shown["rows"]}
        self.assertEqual(set(states), set(TREE) | {f"Fotos/{REFUSED}"})
        for relative in TREE:
            wanted = "replaced" if relative == EARLIER else "stored"
            self.assertEqual(states[relative][0], wanted, f"{relative}: {states[relative][1]}")
            self.assertEqual(sha256(os.path.join(inbox, relative)), sha256(os.path.join(self.local, relative)),
                             relative)
        state, message = states[f"Fotos/{REFUSED}"]
        self.assertEqual(state, "refused", message)
        # The server's own sentence, not a bare status: the page shows why.
        self.assertRegex(message, r"^Refused: \w.{8,}")
        self.assertNotIn("server answered", message)
        self.assertFalse(os.path.exists(os.path.join(inbox, "Fotos", REFUSED)))

    def test_cut_network_then_reload_resumes_with_the_rest_only(self):
        size = 16_000_000
        film = self.write("film.mp4", size)
        # Slow enough that the page sees its first chunks acknowledged before the cut, which falls
        # inside the file.
        proxy = CuttingProxy(self.port, rate=4 * 1024 * 1024, cut_after=6_500_000)
        self.addCleanup(proxy.close)

        shown = self.browse("resume", "/", film, base=f"{self.scheme}://127.0.0.1:{proxy.port}",
                            FILE_SIZE=size, RESTORE_URL=f"http://127.0.0.1:{proxy.control_port}/")

        self.assertEqual(shown["end"]["state"], "stored", shown["end"]["message"])
        self.assertEqual(sha256(os.path.join(self.server.root, "film.mp4")), sha256(film))
        before = [p for p in shown["patches"] if not p["afterReload"] and p["status"] == 204]
        # In the order they were sent. A PATCH of the reloaded page may meet a retry of the first
        # page still being written (409, none of its bytes kept), and one may be cut on its way
        # (no status, the bytes that arrived kept): the page asks the server where it stands.
        after = [p for p in shown["patches"] if p["afterReload"]]
        self.assertTrue(before, "no PATCH reached the server before the cut")
        self.assertTrue(after, f"nothing was sent after the reload: {shown}")
        self.assertEqual(shown["postsAfterReload"], 0, "the reloaded page made a new upload instead of resuming")
        self.assertGreater(after[0]["from"], 0, "the reloaded page started again from the first byte")
        # No byte the server acknowledged went again: each PATCH starts at or past every offset
        # the server answered before it was sent.
        acknowledged = max(p["to"] for p in before)
        for patch in after:
            self.assertGreaterEqual(patch["from"], acknowledged, f"acknowledged bytes were sent again: {after}")
            if patch["status"] == 204:
                acknowledged = patch["to"]
        self.assertEqual(after[-1]["to"], size)


class PlainHttpDropPageTest(DropPageTest):
    server_args = ("--tls", "off")
    scheme = "http"


if __name__ == "__main__":
    unittest.main()
