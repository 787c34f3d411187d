# SPDX-License-Identifier: Apache-2.0
"""End-to-end: kestruneftpd, the server without the window, takes the same options and never
loads the window's libraries."""
import io
import os
import re
import ssl
import subprocess
import tempfile
import unittest
from unittest import mock

import harness
from harness import Server, curl

DAEMON = os.environ.get("KESTRUNEFTPD", os.path.join(os.path.dirname(harness.BINARY), "kestruneftpd"))


class DaemonTest(unittest.TestCase):
    def test_serves_uploads_with_only_core_and_network_loaded(self):
        with mock.patch.object(harness, "BINARY", DAEMON):
            server = Server()  # with --headless, which it accepts and needs not
        self.addCleanup(server.close)
        with tempfile.NamedTemporaryFile() as source:
            source.write(bytes(range(256)) * 1000)
            source.flush()
            self.assertEqual(curl(server, "-T", source.name, path="a.bin").returncode, 0)
            with open(os.path.join(server.root, "a.bin"), "rb") as stored, open(source.name, "rb") as sent:
                self.assertEqual(stored.read(), sent.read())
        with open(f"/proc/{server.proc.pid}/maps") as maps:
            qt = set(re.findall(r"libQt6(\w+)\.so", maps.read()))
        # Concurrent is Core's worker pool; what a daemon must never load is Gui or Widgets.
        self.assertLessEqual(qt, {"Core", "Network", "Concurrent"})
        self.assertTrue({"Core", "Network"} <= qt)

    def test_loads_tls_only_when_a_client_asks_for_it(self):
        with mock.patch.object(harness, "BINARY", DAEMON):
            server = Server()  # TLS on, with a certificate made at this start

        def tls_loaded():
            with open(f"/proc/{server.proc.pid}/maps") as maps:
                return "opensslbackend" in maps.read()

        self.addCleanup(server.close)
        self.assertFalse(tls_loaded())
        context = ssl.create_default_context(cafile=server.tls_certificate)
        client = harness.ReusingFtpTls(context=context, timeout=harness.TIMEOUT)
        client.connect(server.host, server.port)
        client.login("bob", "secret")
        client.prot_p()
        client.set_pasv(False)
        client.storbinary("STOR a.bin", io.BytesIO(b"sealed"))
        client.quit()
        with open(os.path.join(server.root, "a.bin"), "rb") as stored:
            self.assertEqual(stored.read(), b"sealed")
        self.assertTrue(tls_loaded())

    def test_runs_headless_without_being_told(self):
        with tempfile.TemporaryDirectory() as root:
            proc = subprocess.Popen([DAEMON, "--bind", "127.0.0.1", "--port", "0", "--root", root,
                                     "--log", os.path.join(root, "log.txt")],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    stdin=subprocess.DEVNULL, env=dict(os.environ, DISPLAY="", WAYLAND_DISPLAY=""))
            try:
                said = []
                while not said or not said[-1].startswith("Listening on port") and len(said) < 10:
                    said.append(proc.stdout.readline())
                self.assertTrue(any(line.startswith("Server started - ") for line in said), said)
                self.assertRegex(said[-1], r"^Listening on port \d+, upload folder ")
            finally:
                proc.terminate()
                self.assertEqual(proc.wait(timeout=harness.TIMEOUT), 0)
                proc.stdout.close()

    def test_version_and_help_name_every_option_of_the_window_program(self):
        def options(program):
            out = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=harness.TIMEOUT)
            return set(re.findall(r"^\s+(?:-\w, )?(--[\w-]+)", out.stdout, re.M))

        self.assertEqual(options(DAEMON), options(harness.BINARY))
        version = subprocess.run([DAEMON, "--version"], capture_output=True, text=True, timeout=harness.TIMEOUT)
        self.assertRegex(version.stdout, r"^kestruneftp \d+\.\d+\.\d+\n$")


if __name__ == "__main__":
    unittest.main()
