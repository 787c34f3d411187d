# SPDX-License-Identifier: Apache-2.0
"""The HTTP front end: curl PUT, tus-js-client with an interruption and a resume, and hostile
requests, each over plain HTTP and over HTTPS with the server's own certificate."""
import base64
import hashlib
import os
import re
import socket
import ssl
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import Server, TIMEOUT, run_client, wait_for_size

HERE = os.path.dirname(os.path.abspath(__file__))
TUS = ["node", os.path.join(HERE, "tus_upload.js")]


def leftovers(root):
    """Every file and folder below root, as paths relative to it."""
    found = set()
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


class HttpClient:
    """A server with HTTP on, and raw requests to it; a subclass says whether it speaks HTTPS."""

    secure = False
    extra = ()

    def setUp(self):
        tls = ["--tls", "on"] if self.secure else ["--tls", "off"]
        self.xferlog = os.path.join(tempfile.mkdtemp(prefix="kes-xfer-"), "xferlog")
        self.server = Server("--http", "0", "--login-timeout", "3", "--xferlog", self.xferlog, *tls,
                             *self.extra)
        self.addCleanup(self.server.close)
        self.addCleanup(shutil.rmtree, os.path.dirname(self.xferlog))
        line = self.server.wait_for_line(r"^Uploads over HTTPS? - port \d+")
        self.port = int(line.rsplit(" ", 1)[1])
        self.base = f"{'https' if self.secure else 'http'}://127.0.0.1:{self.port}"

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        if self.secure:
            context = ssl.create_default_context(cafile=self.server.tls_certificate)
            context.check_hostname = False
            sock = context.wrap_socket(sock)
        self.addCleanup(sock.close)
        return sock

    def exchange(self, sock, data, head=False):
        """Sends data and reads one response: (status, headers, body); an answer to HEAD has no
        body, whatever its length says."""
        if data:
            sock.sendall(data)
        reader = sock.makefile("rb")
        status_line = reader.readline()
        while status_line.startswith(b"HTTP/1.1 100"):
            reader.readline()
            status_line = reader.readline()
        self.assertTrue(status_line.startswith(b"HTTP/1.1 "), status_line)
        headers = {}
        for line in iter(reader.readline, b"\r\n"):
            name, _, value = line.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        body = b"" if head else reader.read(int(headers.get("content-length", "0")))
        return int(status_line.split()[1]), headers, body

    def request(self, method, path, body=b"", headers=None, sock=None):
        headers = {"Host": f"127.0.0.1:{self.port}", "Content-Length": str(len(body)), **(headers or {})}
        head = f"{method} {path} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers.items())
        return self.exchange(sock or self.connect(), head.encode("latin-1") + b"\r\n" + body,
                             head=method == "HEAD")

    def tus(self, method, path, body=b"", **headers):
        return self.request(method, path, body, {"Tus-Resumable": "1.0.0", **headers})

    def curl_put(self, local, folder):
        """curl -T into folder; the server's own certificate is taken as it is (-k)."""
        return run_client(["curl", "-q", "-sS", "--max-time", "60", "-k", "-T", local, "-D", "-",
                           "-o", "/dev/null", self.base + folder], timeout=90)


class HttpCase(HttpClient):
    """The cases, run over HTTP and HTTPS."""

    def test_curl_put_to_the_root_and_into_new_folders(self):
        local = os.path.join(self.server._tmp.name, "photo.jpg")
        with open(local, "wb") as f:
            f.write(os.urandom(300_000))
        for folder in ("/", "/a/b/"):
            with self.subTest(folder=folder):
                for result in ("stored", "replaced"):
                    out = self.curl_put(local, folder)
                    self.assertEqual(out.returncode, 0, out.stderr)
                    self.assertRegex(out.stdout, rb"HTTP/1.1 201")
                    self.assertRegex(out.stdout, rf"Upload-Result: {result}".encode())
                stored = os.path.join(self.server.root, folder.strip("/"), "photo.jpg")
                with open(local, "rb") as a, open(stored, "rb") as b:
                    self.assertEqual(a.read(), b.read())
        self.assertEqual(leftovers(self.server.root), {"photo.jpg", "a", "a/b", "a/b/photo.jpg"})
        log = open(self.server.log, encoding="utf-8").read()
        self.assertRegex(log, r"127\.0\.0\.1:\d+ - HTTP PUT /a/b/photo\.jpg 201")
        transfers = open(self.xferlog, encoding="utf-8").read().splitlines()
        self.assertEqual(len(transfers), 4)
        self.assertTrue(transfers[-1].endswith(" 300000 /a/b/photo.jpg b _ i a _ http 0 * c"), transfers[-1])

    def test_tus_client_is_cut_and_resumes_byte_exact(self):
        local = os.path.join(self.server._tmp.name, "video.bin")
        data = os.urandom(3 * 1024 * 1024 + 12345)
        with open(local, "wb") as f:
            f.write(data)
        env = dict(os.environ, NODE_TLS_REJECT_UNAUTHORIZED="0")
        endpoint = f"{self.base}/files/"
        cut = subprocess.run([*TUS, endpoint, local, "video.bin", str(1024 * 1024), str(1500 * 1024)],
                             capture_output=True, text=True, timeout=120, env=env)
        self.assertEqual(cut.returncode, 3, cut.stdout + cut.stderr)
        url = re.search(r"^url (\S+)", cut.stdout, re.M).group(1)
        path = url[len(self.base):]
        self.assertFalse(os.path.exists(os.path.join(self.server.root, "video.bin")))
        status, headers, _ = self.tus("HEAD", path)
        self.assertEqual(status, 200)
        sent_before = int(headers["upload-offset"])
        self.assertGreater(sent_before, 0)
        self.assertEqual(headers["cache-control"], "no-store")
        resumed = subprocess.run([*TUS, endpoint, local, "video.bin", str(1024 * 1024), "", url],
                                 capture_output=True, text=True, timeout=120, env=env)
        self.assertIn("done", resumed.stdout, resumed.stdout + resumed.stderr)
        with open(os.path.join(self.server.root, "video.bin"), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(leftovers(self.server.root), {"video.bin"})
        # Only the rest was sent: the resume's requests began where the first client stopped.
        log = open(self.server.log, encoding="utf-8").read()
        self.assertEqual(log.count("HTTP POST /files/"), 1)

    def test_tus_upload_outlives_a_stop_and_a_crash_of_the_server(self):
        """A body is cut by the server's end midway; a new server on the same root and port takes
        the upload back, and tus-js-client sends only what the disk does not hold yet."""
        data = os.urandom(2 * 1024 * 1024 + 777)
        local = os.path.join(self.server._tmp.name, "video.bin")
        with open(local, "wb") as f:
            f.write(data)
        part = os.path.join(self.server.root, ".video.bin.part")
        env = dict(os.environ, NODE_TLS_REJECT_UNAUTHORIZED="0")
        for end in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(end.name):
                metadata = "filename dmlkZW8uYmlu,note w6k="
                status, headers, _ = self.tus("POST", "/files/", **{
                    "Upload-Length": str(len(data)), "Upload-Metadata": metadata})
                self.assertEqual(status, 201)
                path = headers["location"]
                status, headers, _ = self.tus("HEAD", path)
                self.assertEqual((status, headers.get("upload-metadata")), (200, metadata))
                sock = self.connect()
                sock.sendall((f"PATCH {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                              "Tus-Resumable: 1.0.0\r\nContent-Type: application/offset+octet-stream\r\n"
                              f"Upload-Offset: 0\r\nContent-Length: {len(data)}\r\n\r\n").encode()
                             + data[:len(data) // 2])
                wait_for_size(part, 1)
                self.server.proc.send_signal(end)
                self.server.proc.wait(timeout=TIMEOUT)
                sock.close()
                held = os.path.getsize(part)
                self.assertGreater(held, 0)
                xferlog = os.path.join(self.server._tmp.name, f"xferlog-{end.name}")
                tls = ["--tls", "on"] if self.secure else ["--tls", "off"]
                self.server = Server("--http", str(self.port), "--xferlog", xferlog, *tls,
                                     root=self.server.root, data_home=self.server.data_home)
                self.addCleanup(self.server.close)
                self.server.wait_for_line(r"^Uploads over HTTPS? - port \d+")
                status, headers, _ = self.tus("HEAD", path)
                self.assertEqual((status, int(headers["upload-offset"]), headers.get("upload-metadata")),
                                 (200, held, metadata))
                resumed = subprocess.run([*TUS, f"{self.base}/files/", local, "video.bin",
                                          str(1024 * 1024), "", self.base + path],
                                         capture_output=True, text=True, timeout=120, env=env)
                self.assertIn("done", resumed.stdout, resumed.stdout + resumed.stderr)
                with open(os.path.join(self.server.root, "video.bin"), "rb") as f:
                    self.assertEqual(f.read(), data)
                os.remove(os.path.join(self.server.root, "video.bin"))
                self.assertEqual(leftovers(self.server.root), set())
                with open(xferlog) as log:
                    self.assertEqual(int(log.read().split()[7]), len(data) - held)
                with open(self.server.log, encoding="utf-8") as log:
                    self.assertNotIn("HTTP POST", log.read())
                self.assertEqual(self.tus("HEAD", path)[0], 404)
                kept = os.path.join(self.server.data_home, "KestruneFTP", "kestruneftp", "tus-uploads")
                self.assertEqual(os.listdir(kept), [])

    def hostile(self, send):
        """Runs send() against a server holding one earlier file; returns its status, and checks
        that nothing but that file is left."""
        before = leftovers(self.server.root)
        status = send()
        # What a cut request left goes when the server has seen the cut: wait for that.
        deadline = time.monotonic() + TIMEOUT
        while leftovers(self.server.root) != before and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(leftovers(self.server.root), before)
        return status

    def test_hostile_requests_get_a_clear_status_and_leave_nothing(self):
        cases = [
            ("dot-dot", lambda: self.request("PUT", "/../x", b"abc")[0], 400),
            ("encoded dot-dot", lambda: self.request("PUT", "/%2e%2e/x", b"abc")[0], 400),
            ("encoded backslash", lambda: self.request("PUT", "/a%5c..%5cx", b"abc")[0], 400),
            ("NUL in a name", lambda: self.request("PUT", "/a%00b", b"abc")[0], 400),
            ("control character", lambda: self.request("PUT", "/a%1bb", b"abc")[0], 400),
            ("partial file's name", lambda: self.request("PUT", "/.x.part", b"abc")[0], 400),
            ("huge declared length", lambda: self.request(
                "PUT", "/huge", headers={"Content-Length": str(1 << 40)})[0], 507),
            ("tus without its version", lambda: self.request(
                "POST", "/files/", headers={"Upload-Length": "3",
                                            "Upload-Metadata": "filename eA=="})[0], 412),
            ("tus without a name", lambda: self.tus("POST", "/files/", **{"Upload-Length": "3"})[0], 400),
            ("tus huge declared length", lambda: self.tus(
                "POST", "/files/", **{"Upload-Length": str(1 << 40), "Upload-Metadata": "filename eA=="})[0], 507),
            ("tus into no such folder", lambda: self.tus(
                "POST", "/files/", **{"Upload-Length": "3",
                                      "Upload-Metadata": "filename eA==,folder L25vbmU="})[0], 404),
            ("another origin", lambda: self.request(
                "PUT", "/x", b"abc", {"Origin": "https://elsewhere.example"})[0], 403),
            ("body shorter than declared", self.short_body, None),
            ("slow headers", self.slow_headers, 408),
            ("too many headers", lambda: self.request(
                "GET", "/", headers={f"X-{i}": "y" for i in range(100)})[0], 431),
        ]
        with open(os.path.join(self.server.root, "earlier"), "wb") as f:
            f.write(b"kept")
        for name, send, wanted in cases:
            with self.subTest(name):
                self.assertEqual(self.hostile(send), wanted)

    def short_body(self):
        sock = self.connect()
        head = f"PUT /short HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nContent-Length: 100\r\n\r\n"
        sock.sendall(head.encode() + b"0123456789")
        time.sleep(0.3)
        sock.close()
        return None

    def slow_headers(self):
        sock = self.connect()
        started = time.monotonic()
        try:
            for byte in b"PUT /slow HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"y" * 100:
                sock.sendall(bytes([byte]))
                time.sleep(0.1)
        except OSError:
            pass
        status = self.exchange(sock, b"")[0]
        self.assertLess(time.monotonic() - started, 8)
        return status

    def test_body_longer_than_declared_stores_the_declared_bytes_only(self):
        sock = self.connect()
        status, _, _ = self.request("PUT", "/long", b"hello", {"Content-Length": "5"}, sock=sock)
        self.assertEqual(status, 201)
        sock.sendall(b"junk that is no request\r\n\r\n")
        self.assertIn(self.exchange(sock, b"")[0], (400, 501))
        with open(os.path.join(self.server.root, "long"), "rb") as f:
            self.assertEqual(f.read(), b"hello")

    def test_tus_wrong_offset_and_a_second_writer_are_conflicts(self):
        status, headers, _ = self.tus("POST", "/files/", **{"Upload-Length": "10",
                                                            "Upload-Metadata": "filename eC5iaW4="})
        self.assertEqual(status, 201)
        path = headers["location"]
        self.assertRegex(path, r"^/files/[0-9a-f]{32}$")
        patch = {"Content-Type": "application/offset+octet-stream"}
        self.assertEqual(self.tus("PATCH", path, b"abc", **patch, **{"Upload-Offset": "4"})[0], 409)
        # One client holds the upload mid-body; a second one is turned away meanwhile.
        holder = self.connect()
        head = (f"PATCH {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nTus-Resumable: 1.0.0\r\n"
                "Content-Type: application/offset+octet-stream\r\nUpload-Offset: 0\r\nContent-Length: 10\r\n\r\n")
        holder.sendall(head.encode() + b"01234")
        # The partial file is claimed, and the upload taken, once the holder's headers are read.
        wait_for_size(os.path.join(self.server.root, ".x.bin.part"), 0)
        self.assertEqual(self.tus("PATCH", path, b"01234", **patch, **{"Upload-Offset": "0"})[0], 409)
        status, headers, _ = self.exchange(holder, b"56789")
        self.assertEqual((status, headers.get("upload-result")), (204, "stored"))
        with open(os.path.join(self.server.root, "x.bin"), "rb") as f:
            self.assertEqual(f.read(), b"0123456789")
        self.assertEqual(self.tus("HEAD", path)[0], 404)

    def test_a_method_refused_names_the_methods_allowed_there(self):
        upload = "/files/" + "0" * 32
        for method, path, allowed in [("DELETE", "/", "GET, HEAD, PUT, OPTIONS"),
                                      ("GET", "/files/", "POST, OPTIONS"),
                                      ("GET", upload, "HEAD, PATCH, DELETE, OPTIONS")]:
            with self.subTest(f"{method} {path}"):
                status, headers, _ = self.tus(method, path)
                self.assertEqual((status, headers.get("allow")), (405, allowed))

    def test_page_and_assets_carry_their_guards_and_nothing_else_is_served(self):
        status, headers, body = self.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn(b"<html", body)
        self.assertIn("frame-ancestors 'none'", headers["content-security-policy"])
        self.assertEqual(headers["x-frame-options"], "DENY")
        self.assertEqual(headers["x-content-type-options"], "nosniff")
        self.assertNotIn("access-control-allow-origin", headers)
        self.assertEqual(self.request("GET", "/-/drop.js")[0], 200)
        with open(os.path.join(self.server.root, "secret.txt"), "w") as f:
            f.write("x")
        for path in ("/secret.txt", "/-/../secret.txt", "/nothere/"):
            with self.subTest(path):
                self.assertEqual(self.request("GET", path)[0], 404)

    def test_the_stored_files_sha256_is_answered_to_whoever_asks(self):
        data = os.urandom(300_000)
        want = "sha-256=:" + base64.b64encode(hashlib.sha256(data).digest()).decode() + ":"
        asked = {"Want-Repr-Digest": "sha-512=3, sha-256=10"}
        status, headers, _ = self.request("PUT", "/asked.bin", data, asked)
        self.assertEqual((status, headers.get("repr-digest")), (201, want))
        for label, extra in (("not asked", {}), ("declined", {"Want-Repr-Digest": "sha-256=0, sha-512=3"})):
            with self.subTest(label):
                status, headers, _ = self.request("PUT", "/unasked.bin", data, extra)
                self.assertEqual(status, 201)
                self.assertNotIn("repr-digest", headers, "nobody asked: the file is not digested")
        # A tus upload in two requests, only the last of which asks: the digest still covers the
        # bytes of both.
        status, headers, _ = self.tus("POST", "/files/", **{
            "Upload-Length": str(len(data)),
            "Upload-Metadata": "filename " + base64.b64encode(b"tus.bin").decode()})
        self.assertEqual(status, 201)
        location = headers["location"]
        patch = {"Content-Type": "application/offset+octet-stream"}
        for start, end, extra, digest in ((0, 100_000, {}, None), (100_000, len(data), asked, want)):
            status, headers, _ = self.tus("PATCH", location, data[start:end],
                                          **{"Upload-Offset": str(start)}, **patch, **extra)
            self.assertEqual((status, headers.get("repr-digest")), (204, digest))
        with open(os.path.join(self.server.root, "tus.bin"), "rb") as f:
            self.assertEqual(f.read(), data)


class PlainHttp(HttpCase, unittest.TestCase):
    pass


class SecureHttp(HttpCase, unittest.TestCase):
    secure = True


class SharedLimits(unittest.TestCase):
    def test_ftp_sessions_and_http_clients_count_together(self):
        """Over the limit, HTTP and HTTPS alike answer 503 (HTTPS after its handshake); an HTTPS
        client that never shakes hands is let go within seconds."""
        for secure in (False, True):
            with self.subTest("HTTPS" if secure else "HTTP"):
                server = Server("--http", "0", "--tls", "on" if secure else "off", "--max-clients", "1")
                self.addCleanup(server.close)
                port = int(server.wait_for_line(r"^Uploads over HTTPS? - port").rsplit(" ", 1)[1])
                ftp = server.ftp()
                self.addCleanup(ftp.close)
                silent = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
                self.addCleanup(silent.close)
                sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
                if secure:
                    context = ssl.create_default_context(cafile=server.tls_certificate)
                    context.check_hostname = False
                    sock = context.wrap_socket(sock)
                self.addCleanup(sock.close)
                answer = b""
                while b"\r\n\r\n" not in answer:
                    more = sock.recv(4096)
                    self.assertTrue(more, answer)
                    answer += more
                self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer)
                self.assertIn(b"\r\nRetry-After: 10\r\n", answer)
                if secure:
                    self.assertEqual(silent.recv(100), b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
