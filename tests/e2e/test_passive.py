# SPDX-License-Identifier: Apache-2.0
"""End-to-end: real clients with their default settings in passive mode (and in active mode where
they have one), passive ports that only the client may use, EPRT and IPv6."""
import hashlib
import os
import random
import re
import shutil
import socket
import sys
import tempfile
import unittest

from harness import TIMEOUT, Server, aioftp_upload, has_ipv6_loopback, login_raw, run_client

# What each client uploads: a file, and a folder with a folder in a folder, each with a file.
TREE = {"one.bin": 300_000, "nest/a.bin": 70_001, "nest/sub/deeper/b.bin": 1}

FTPLIB = """
import ftplib, os, sys
port, local, name, active = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4] == "1"
with ftplib.FTP(timeout=20) as ftp:
    ftp.connect("127.0.0.1", port)
    ftp.login("bob", "secret")
    if active:
        ftp.set_pasv(False)
    for folder, _, files in os.walk(local):
        remote = os.path.join(name, os.path.relpath(folder, local)).removesuffix("/.")
        ftp.mkd(remote)
        for file in files:
            with open(os.path.join(folder, file), "rb") as source:
                ftp.storbinary(f"STOR {remote}/{file}", source)
"""


def typed_tree(local, name):
    """The commands that make /name and upload local into it, one folder at a time, each folder
    named whole."""
    lines = []
    for folder, _, files in os.walk(local):
        relative = os.path.relpath(folder, local)
        remote = f"/{name}" if relative == "." else f"/{name}/{relative}"
        lines += [f"mkdir {remote}", f"cd {remote}", f"lcd {folder}"]
        lines += [f"put {file}" for file in sorted(files)]
    return lines


def each_file(local):
    for folder, _, files in os.walk(local):
        for file in files:
            yield os.path.relpath(os.path.join(folder, file), local)


# Each driver uploads the folder local as /name; active asks for active mode where the client
# has it. Nothing else is set: these are the clients as a new user runs them.
def curl(server, local, name, active):
    args = ["curl", "-q", "-sS", "--max-time", "60", "--user", "bob:secret", "--ftp-create-dirs"]
    if active:
        args += ["--ftp-port", "127.0.0.1"]
    for path in each_file(local):
        args += ["-T", os.path.join(local, path), f"ftp://127.0.0.1:{server.port}/{name}/{path}"]
    return run_client(args)


def lftp_setup(server, active):
    """lftp's defaults go TLS when the server offers it, and check the certificate: it is told
    to trust the server's own."""
    return (f"set ssl:ca-file {server.tls_certificate}; set cmd:fail-exit yes; "
            + ("set ftp:passive-mode off; " if active else ""))


def lftp(server, local, name, active):
    setup = lftp_setup(server, active)
    return run_client(["lftp", "-c", f"{setup}open -u bob,secret ftp://127.0.0.1:{server.port}; "
                       f"mirror -R {local} {name}"])


def lftp_put(server, local, name, active):
    setup = lftp_setup(server, active)
    puts = "; ".join(f"put {os.path.join(local, path)} -o {name}/{path}" for path in each_file(local))
    folders = {f"{name}/{os.path.dirname(p)}".rstrip("/") for p in each_file(local)}
    leaves = " ".join(f for f in folders if not any(o.startswith(f + "/") for o in folders))
    return run_client(["lftp", "-c", f"{setup}open -u bob,secret ftp://127.0.0.1:{server.port}; "
                       f"mkdir -p {leaves}; {puts}"])


def ftplib(server, local, name, active):
    return run_client([sys.executable, "-c", FTPLIB, str(server.port), local, name, str(int(active))])


def busybox(server, local, name, active):
    for path in each_file(local):
        done = run_client(["busybox", "ftpput", "-u", "bob", "-p", "secret", "-P", str(server.port),
                           "127.0.0.1", f"{name}/{path}", os.path.join(local, path)])
        if done.returncode != 0:
            break
    return done


def gftp(server, local, name, active):
    # gftp-text keeps its settings in the account's home folder whatever HOME says, so the mode
    # is set each time (on is its default) and left at its default afterwards.
    mode = f"set passive_transfer = {0 if active else 1}"
    commands = [mode, *typed_tree(local, name), "set passive_transfer = 1", "quit"]
    return run_client(["gftp-text", f"ftp://bob:secret@127.0.0.1:{server.port}/"],
                      commands="".join(line + "\n" for line in commands))


def aioftp(server, local, name, active):
    return aioftp_upload(server.port, local, name, 60)


def typed(program, flags):
    """A client driven by commands typed at its prompt, logging in by hand."""
    def run(server, local, name, active):
        commands = ["user bob secret", *typed_tree(local, name), "quit"]
        return run_client([program, "-n", "-v", *flags(active), "127.0.0.1", str(server.port)],
                          commands="".join(line + "\n" for line in commands))
    run.__name__ = program.replace("-", "_")
    return run


def ncftpput(server, local, name, active):
    return run_client(["ncftpput", "-u", "bob", "-p", "secret", "-P", str(server.port), "-R",
                       *(["-E"] if active else []), "127.0.0.1", "/", local])


def wput(server, local, name, active):
    # wput ends a TLS data connection with no close_notify, which the server must take for an
    # upload cut short on the way: its modes are tried in the clear.
    return run_client(["wput", "--disable-tls", *(["--port-mode"] if active else []), name,
                       f"ftp://bob:secret@127.0.0.1:{server.port}/"], cwd=os.path.dirname(local))


# program, driver, whether it has an active mode, whether it can make folders here, and what the
# server needs. busybox's ftpput makes no folders: for it the folders are made beforehand.
# gftp-text sends each file over a control connection of its own and keeps it open, while a
# server serving one client at a time would let each newcomer take over from the last.
CLIENTS = [
    ("curl", curl, True, True, ()),
    ("lftp", lftp, True, True, ()),
    ("lftp", lftp_put, True, True, ()),
    ("python3", ftplib, True, True, ()),
    ("busybox", busybox, False, False, ()),
    ("gftp-text", gftp, True, True, ("--max-clients", "10")),
    ("python3", aioftp, False, True, ()),
    ("tnftp", typed("tnftp", lambda active: ["-A"] if active else []), True, True, ()),
    ("inetutils-ftp", typed("inetutils-ftp", lambda active: []), True, True, ()),  # active by default
    ("ncftpput", ncftpput, True, True, ()),
    ("wput", wput, True, True, ()),
]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class RealClients(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kes-clients-")
        self.addCleanup(self._tmp.cleanup)

    def make_tree(self, name):
        local = os.path.join(self._tmp.name, name)
        for path, size in TREE.items():
            os.makedirs(os.path.dirname(os.path.join(local, path)), exist_ok=True)
            with open(os.path.join(local, path), "wb") as f:
                f.write(random.Random(path + name).randbytes(size))
        return local

    def run_clients(self, server_args, active):
        # The command log shows which way the data connections went (after whose they are, when
        # several clients are served at once).
        expected = r"^(\S+ - )?(PORT|EPRT) " if active else r"^(\S+ - )?(PASV|EPSV)"
        for program, driver, has_active, makes_folders, needs in CLIENTS:
            name = driver.__name__
            with self.subTest(client=name):
                if active and not has_active:
                    self.skipTest(f"{name} has no active mode")
                if not shutil.which(program):
                    self.skipTest(f"{program} is not installed")
                server = Server(*server_args, *needs)
                self.addCleanup(server.close)
                local = self.make_tree(name)
                if not makes_folders:
                    for path in each_file(local):
                        os.makedirs(os.path.join(server.root, name, os.path.dirname(path)), exist_ok=True)
                done = driver(server, local, name, active)
                self.assertEqual(done.returncode, 0, done.stdout[-2000:] + done.stderr[-2000:])
                for path in TREE:
                    stored = os.path.join(server.root, name, path)
                    self.assertTrue(os.path.exists(stored), f"{path} not stored: {done.stdout[-2000:]!r}")
                    self.assertEqual(sha256(stored), sha256(os.path.join(local, path)), path)
                with open(server.log, "rb") as log:
                    lines = log.read().decode("utf-8", "replace").splitlines()
                default_active = program == "inetutils-ftp"
                if not default_active or active:
                    self.assertTrue(any(re.match(expected, line) for line in lines), lines)

    def test_every_client_uploads_in_passive_mode_with_its_defaults(self):
        self.run_clients(("--passive",), active=False)

    def test_clients_with_an_active_mode_still_upload_without_passive_mode(self):
        self.run_clients((), active=True)


class PassivePorts(unittest.TestCase):
    def start(self, *args):
        server = Server(*args)
        self.addCleanup(server.close)
        sock, reader = server.raw()
        login_raw(sock, reader)
        return server, sock, reader

    def command(self, sock, reader, line):
        sock.sendall(line.encode() + b"\r\n")
        return reader.readline().decode().rstrip("\r\n")

    def pasv_port(self, sock, reader):
        reply = self.command(sock, reader, "PASV")
        numbers = re.fullmatch(r"227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\.", reply)
        self.assertTrue(numbers, reply)
        return int(numbers.group(5)) * 256 + int(numbers.group(6))

    def test_a_stranger_is_refused_and_the_client_still_uploads(self):
        server, sock, reader = self.start("--passive")
        port = self.pasv_port(sock, reader)
        self.assertEqual(self.command(sock, reader, "STOR mine.bin"), "150 Prepare to upload...")
        stranger = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT,
                                            source_address=("127.0.0.2", 0))
        try:
            self.assertEqual(stranger.recv(1), b"", "closed at once")
        except ConnectionResetError:
            pass
        finally:
            stranger.close()
        server.wait_for_line(r"^Refused data connection from 127\.0\.0\.2$")
        content = random.Random(5).randbytes(200_000)
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as data:
            data.sendall(content)
        self.assertEqual(reader.readline(), b"226 Completed...\r\n")
        with open(os.path.join(server.root, "mine.bin"), "rb") as stored:
            self.assertEqual(stored.read(), content)
        with open(server.log, "rb") as log:
            self.assertIn(b"\r\nRefused data connection from 127.0.0.2\r\n", log.read())

    def test_passive_address_and_ports_are_what_pasv_names(self):
        probe = socket.create_server(("127.0.0.1", 0))
        free = probe.getsockname()[1]
        probe.close()
        cases = [
            ("an address", ("--passive-address", "192.0.2.7"), "192,0,2,7"),
            ("a host name", ("--passive-address", "localhost"), "127,0,0,1"),
            ("a range of one port", ("--passive-ports", f"{free}-{free}"), "127,0,0,1"),
        ]
        for label, args, named in cases:
            with self.subTest(label):
                _, sock, reader = self.start("--passive", *args)
                reply = self.command(sock, reader, "PASV")
                self.assertTrue(reply.startswith(f"227 Entering Passive Mode ({named},"), reply)
                if "--passive-ports" in args:
                    self.assertTrue(reply.endswith(f",{free >> 8},{free & 255})."), reply)

    def test_every_port_of_the_range_busy_is_425(self):
        busy = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(busy.close)
        port = busy.getsockname()[1]
        _, sock, reader = self.start("--passive", "--passive-ports", f"{port}-{port}")
        for line in ("PASV", "EPSV", "STOR a.bin"):
            self.assertEqual(self.command(sock, reader, line), "425 Can't open data connection.")

    def test_bad_passive_values_are_refused_in_one_line(self):
        for args in (["--passive-ports", "2000"], ["--passive-ports", "3000-2000"],
                     ["--passive-ports", "0-10"], ["--passive-ports", "60000-70000"],
                     ["--passive-address", "::1"]):
            with self.subTest(args=args):
                result = run_client([os.environ.get("KESTRUNEFTP", "build/Debug/bin/kestruneftp"),
                                     "--headless", *args], timeout=TIMEOUT)
                self.assertEqual(result.returncode, 2)
                self.assertRegex(result.stderr.decode(), r"^kestruneftp: --passive-\w+ wants .*\n$")


@unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback here")
class OverIpv6(unittest.TestCase):
    def test_curl_uploads_over_ipv6_with_epsv_and_with_eprt(self):
        cases = [("EPSV", ("--passive",), []), ("EPRT", (), ["--ftp-port", "::1"]),
                 ("EPRT with passive mode on", ("--passive",), ["--ftp-port", "::1"])]
        content = random.Random(6).randbytes(100_000)
        for label, server_args, curl_args in cases:
            with self.subTest(label):
                server = Server(*server_args, bind="::1")
                self.addCleanup(server.close)
                source = os.path.join(server.root, "..", "source.bin")
                with open(source, "wb") as f:
                    f.write(content)
                done = run_client(["curl", "-q", "-sS", "--max-time", "60", "--user", "bob:secret",
                                   "--ftp-create-dirs", *curl_args, "-T", source,
                                   f"ftp://[::1]:{server.port}/v6/deeper/a.bin"])
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(server.root, "v6", "deeper", "a.bin"), "rb") as stored:
                    self.assertEqual(stored.read(), content)
                with open(server.log, "rb") as log:
                    self.assertIn(label.split()[0].encode(), log.read())


if __name__ == "__main__":
    unittest.main()
