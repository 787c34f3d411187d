# SPDX-License-Identifier: Apache-2.0
"""Options from an INI file with --config for the headless server: the same names as the command
line, the command line winning, a bad file refused; and the window's settings never read.

The program under test is named by the KESTRUNEFTP environment variable (set by CTest).
"""
import ftplib
import io
import os
import subprocess
import tempfile
import unittest

from harness import BINARY, TIMEOUT, Server


class ConfigFile(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kes-config-")
        self.addCleanup(self.tmp.cleanup)

    def write(self, name, text):
        path = os.path.join(self.tmp.name, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(text)
        return path

    def start(self, *args, **kwargs):
        server = Server(*args, **kwargs)
        self.addCleanup(server.close)
        return server

    def assert_still_serving(self, server):
        client = server.ftp()
        self.assertEqual(client.pwd(), "/")
        client.quit()

    def test_the_files_options_apply_and_false_is_unset(self):
        for flag, stops in (("true", True), ("false", False)):
            with self.subTest(flag=flag):
                ini = self.write(f"{flag}.ini", f"stop-on-disconnect={flag}\nmax-clients=2\n")
                server = self.start("--config", ini)
                first = server.ftp()
                second = server.ftp()  # with one client at a time, it would take over
                self.assertEqual(first.pwd(), "/")
                second.quit()
                if stops:
                    self.assertEqual(server.proc.wait(timeout=TIMEOUT), 0)
                else:
                    self.assert_still_serving(server)
                first.close()

    def test_the_command_line_wins(self):
        elsewhere = os.path.join(self.tmp.name, "elsewhere")
        os.mkdir(elsewhere)
        # Port 1 would need privileges: the server listens at all only if --port 0 won.
        ini = self.write("over.ini", f"port=1\nroot={elsewhere}\n")
        server = self.start("--config", ini)
        client = server.ftp()
        client.storbinary("STOR kept.txt", io.BytesIO(b"hello"))
        client.quit()
        self.assertTrue(os.path.exists(os.path.join(server.root, "kept.txt")))
        self.assertEqual(os.listdir(elsewhere), [])

    def test_a_bad_file_is_refused_in_one_line_naming_it(self):
        cases = {
            "missing": None,
            "bad-port": "port=70000\n",
            "unknown": "bogus=1\n",
            "flag-with-a-value": "stop-on-disconnect=0\n",
        }
        for name, text in cases.items():
            with self.subTest(case=name):
                path = (self.write(f"{name}.ini", text) if text
                        else os.path.join(self.tmp.name, "missing.ini"))
                done = subprocess.run([BINARY, "--headless", "--bind", "127.0.0.1", "--port", "0",
                                       "--config", path], capture_output=True, text=True,
                                      timeout=TIMEOUT, stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(path, done.stderr)

    def test_a_section_stops_it_naming_the_line_and_key(self):
        # Read as a group, the section's keys were lost and the server ran without required TLS.
        path = self.write("section.ini", "max-clients=4\n[server]\ntls=required\n")
        done = subprocess.run([BINARY, "--headless", "--bind", "127.0.0.1", "--port", "0",
                               "--config", path], capture_output=True, text=True,
                              timeout=TIMEOUT, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr,
                         f"kestruneftp: {path}:2: [server]: sections are not read: write every "
                         "option at the top of the file, without one\n")

    def test_a_root_with_a_comma_is_used(self):
        root = os.path.join(self.tmp.name, "a,b")
        os.mkdir(root)
        # With a home and no --root, the file alone names the upload folder.
        server = self.start("--config", self.write("comma.ini", f"root={root}\n"),
                            home=os.path.join(self.tmp.name, "home"))
        client = server.ftp()
        client.storbinary("STOR kept.txt", io.BytesIO(b"hello"))
        client.quit()
        self.assertEqual(os.listdir(root), ["kept.txt"])

    def test_the_windows_settings_are_not_read(self):
        config = os.path.join(self.tmp.name, "config")
        self.write("config/KestruneFTP/kestruneftp.conf", "[General]\nstop-on-disconnect=true\n")
        server = self.start(env={"XDG_CONFIG_HOME": config})
        server.ftp().quit()
        self.assert_still_serving(server)


def content(path):
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as stored:
        return stored.read()


class FilesTheServerReadsTest(unittest.TestCase):
    """The root may be the operator's home, holding the --config file and the TLS certificate and
    key: a client that replaced them could turn TLS off or keep the server from starting again."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="kes-read-")
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name

    def start(self, *args):
        server = Server(*args, root=self.root, data_home=os.path.join(self.root, "data"))
        self.addCleanup(server.close)
        return server

    def refused(self, server, paths):
        client = server.ftp()
        for path in paths:
            full = os.path.join(self.root, path)
            before = content(full)
            for command in ("STOR", "APPE", "MKD"):
                with self.subTest(path=path, command=command):
                    with self.assertRaises(ftplib.error_perm) as refusal:
                        if command == "MKD":
                            client.mkd(path)
                        else:
                            client.storbinary(f"{command} {path}", io.BytesIO(b"tls=off\n"))
                    self.assertTrue(str(refusal.exception).startswith("550"), refusal.exception)
                    self.assertEqual(content(full), before)
                    self.assertFalse(os.path.isdir(full))
        client.quit()

    def test_config_certificate_and_key_under_the_root_are_refused(self):
        os.mkdir(os.path.join(self.root, "etc"))
        ini = os.path.join(self.root, "etc", "kes.ini")
        with open(ini, "w") as out:
            out.write("max-clients=2\n")
        own = "data/KestruneFTP/kestruneftp"
        server = self.start("--config", ini)
        server.wait_for_line(r"^TLS certificate SHA-256 fingerprint")
        self.refused(server, ["etc/kes.ini", f"{own}/tls-certificate.pem", f"{own}/tls-key.pem"])
        server.close()
        # The operator's own pair, and the server's pair not made yet while TLS is off.
        os.rename(os.path.join(self.root, own, "tls-key.pem"), os.path.join(self.root, "etc", "key.pem"))
        os.rename(os.path.join(self.root, own, "tls-certificate.pem"), os.path.join(self.root, "cert.pem"))
        etc = os.path.join(self.root, "etc")
        server = self.start("--tls-cert", os.path.join(self.root, "cert.pem"),
                            "--tls-key", os.path.join(etc, "key.pem"))
        self.refused(server, ["cert.pem", "etc/key.pem"])
        server.close()
        server = self.start("--tls", "off")
        self.refused(server, [f"{own}/tls-key.pem", f"{own}/tls-certificate.pem"])


if __name__ == "__main__":
    unittest.main()
