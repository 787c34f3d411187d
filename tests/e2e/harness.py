# SPDX-License-Identifier: Apache-2.0
"""Starts the built server headless on a free loopback port and cleans up after it.

The program under test is named by the KESTRUNEFTP environment variable (set by CTest).
"""
import ftplib
import os
import random
import re
import resource
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("KESTRUNEFTP", "build/Debug/bin/kestruneftp")
TIMEOUT = 20


class Server:
    """One headless server process with a temporary upload root and command log."""

    def __init__(self, *extra_args, root=None, port=0, bind="127.0.0.1", log=None, file_size_limit=None,
                 open_files=None, home=None, data_home=None, env=None, wrap=()):
        """With home, the server runs with that HOME and no --root, so it picks its own folder.
        data_home is where it keeps its own TLS certificate (XDG_DATA_HOME): a fresh folder unless
        given, so that no test reads or leaves one in the user's data folder. env adds variables
        to the server's environment. open_files is the (soft, hard) limit on its descriptors.
        wrap goes before the program's command line, such as ("ip", "netns", "exec", NAME)."""
        self._tmp = tempfile.TemporaryDirectory(prefix="kes-e2e-")
        self.root = root or os.path.join(self._tmp.name, "root")
        root_args = ["--root", self.root]
        # Beside the temporary folder, not in it: tests list what the server leaves there.
        self._data = tempfile.TemporaryDirectory(prefix="kes-data-")
        self.data_home = data_home or self._data.name
        env = dict(os.environ, XDG_DATA_HOME=self.data_home, **(env or {}))
        if home:
            self.root = os.path.join(home, "Downloads", "KestruneFTP")
            root_args = []
            env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        else:
            os.makedirs(self.root, exist_ok=True)
        self.log = log or os.path.join(self._tmp.name, "kesftplog.txt")
        self.proc = subprocess.Popen(
            [*wrap, BINARY, "--headless", "--bind", bind, "--port", str(port), *root_args, "--log", self.log, *extra_args],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True,
            env=env, preexec_fn=_limits(file_size_limit, open_files))
        self.lines = []
        self.opened = []  # sockets to close with the server
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.host = bind
        self.port = port
        if port == 0:
            line = self.wait_for_line(r"^Listening on port (\d+)")
            self.port = int(re.match(r"^Listening on port (\d+)", line).group(1))

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    @property
    def tls_certificate(self):
        """The certificate the server made for itself on its first start with TLS on."""
        return os.path.join(self.data_home, "KestruneFTP", "kestruneftp", "tls-certificate.pem")

    def wait_for_line(self, pattern, start=0, timeout=TIMEOUT):
        """Waits for a status line matching pattern, at index start or later; returns it."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines[start:]:
                    if re.search(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"no status line like {pattern!r}; got {self.lines!r}")
                self._cond.wait(min(left, 0.2))

    def ftp(self, login=True):
        """An ftplib client in active mode, logged in unless login is False."""
        client = ftplib.FTP(timeout=TIMEOUT)
        client.connect(self.host, self.port)
        client.set_pasv(False)
        if login:
            client.login("bob", "secret")
        return client

    def raw(self):
        """A plain socket on the control connection, with the greeting already read."""
        sock = socket.create_connection((self.host, self.port), timeout=TIMEOUT)
        reader = sock.makefile("rb")
        self.opened.append(sock)
        greeting = reader.readline()
        assert greeting.startswith(b"220 "), greeting
        return sock, reader

    def stop(self):
        """Sends SIGTERM and returns the exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self._reader.join(timeout=5)
        self.proc.stdout.close()
        return code

    def close(self):
        for sock in self.opened:
            sock.close()
        self.stop()
        self._tmp.cleanup()
        self._data.cleanup()


def _limits(file_size, open_files):
    """With file_size, makes the server's writes past that many bytes fail with EFBIG, as on a
    full disk, instead of stopping it with SIGXFSZ (an ignored signal stays ignored across exec).
    With open_files, sets its (soft, hard) limit on descriptors."""
    if not file_size and not open_files:
        return None

    def apply():
        if file_size:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
        if open_files:
            resource.setrlimit(resource.RLIMIT_NOFILE, open_files)
    return apply


def reset_and_close(conn):
    """Closes a socket with a reset instead of an orderly end: the sender gave up midway."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def wait_for_size(path, size, timeout=TIMEOUT):
    """Waits until the file at path holds at least size bytes."""
    deadline = time.monotonic() + timeout
    while not (os.path.exists(path) and os.path.getsize(path) >= size):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} never held {size} bytes")
        time.sleep(0.02)


def wait_for_last_field(xferlog, name, wanted, timeout=TIMEOUT):
    """Waits until the transfer log's line for a file named name ends in wanted (an xferlog line
    ends in its completion status); returns what its last line for name ends in by then."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(xferlog) as log:
                ends = [line.split()[-1] for line in log if f"/{name} " in line]
        except FileNotFoundError:
            ends = []
        if (ends and ends[-1] == wanted) or time.monotonic() > deadline:
            return ends[-1] if ends else None
        time.sleep(0.05)


def refusing_port(test):
    """A loopback port that refuses connections for as long as the test runs: bound, never
    listening, so no other test's listener can take it meanwhile."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    test.addCleanup(sock.close)
    return sock.getsockname()[1]


def login_raw(sock, reader):
    for line in (b"USER bob\r\n", b"PASS x\r\n"):
        sock.sendall(line)
        reader.readline()


class ServerTestCase(unittest.TestCase):
    """Gives each test its own server as self.server."""

    server_args = ()

    def setUp(self):
        self.server = Server(*self.server_args)
        self.addCleanup(self.server.close)

    def command(self, sock, reader, line):
        sock.sendall(line)
        return reader.readline().decode("utf-8", "replace").rstrip("\r\n")


class DataPort:
    """A loopback listener for the server's active-mode data connections, with its PORT line."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0), backlog=4)
        self.sock.settimeout(TIMEOUT)
        self.port = self.sock.getsockname()[1]
        self.line = f"PORT 127,0,0,1,{self.port >> 8},{self.port & 255}\r\n".encode()

    def accept(self):
        conn, _ = self.sock.accept()
        conn.settimeout(TIMEOUT)
        return conn

    def receive_all(self):
        """Accepts one connection and reads it to its end."""
        with self.accept() as conn:
            chunks = []
            while chunk := conn.recv(65536):
                chunks.append(chunk)
            return b"".join(chunks)

    def close(self):
        self.sock.close()


def make_tree(local, count=200):
    """count files of assorted sizes in nested folders, some at the top; returns path -> bytes."""
    rng = random.Random(21)
    tree = {}
    for i in range(count):
        path = f"d{i % 4}/s{i % 3}/f{i}.bin" if i % 5 else f"top{i}.bin"
        tree[path] = rng.randbytes(i * 37)
    for path, content in tree.items():
        os.makedirs(os.path.join(local, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(local, path), "wb") as out:
            out.write(content)
    return tree


def assert_tree_stored(test, tree, target):
    """Exactly tree's files below target, byte for byte, and nothing else."""
    stored = {os.path.relpath(os.path.join(folder, name), target)
              for folder, _, names in os.walk(target) for name in names}
    test.assertEqual(stored, set(tree))
    for path, content in tree.items():
        with open(os.path.join(target, path), "rb") as got:
            test.assertEqual(got.read(), content, path)


def run_client(args, timeout=120, commands=None, cwd=None):
    """Runs a client to completion under a scratch HOME, so no user settings apply and nothing is
    left behind; commands, if given, are typed on its standard input. A hung client is killed.
    Returns the CompletedProcess (bytes)."""
    with tempfile.TemporaryDirectory(prefix="kes-home-") as home:
        env = dict(os.environ, HOME=home, LC_ALL="C")
        stdin = {"stdin": subprocess.DEVNULL} if commands is None else {"input": commands.encode()}
        return subprocess.run(args, capture_output=True, timeout=timeout, env=env, cwd=cwd, **stdin)


# aioftp makes each folder it uploads into and reads the new folder's path from MKD's 257.
AIOFTP = """
import asyncio, aioftp, sys
port, local, remote = int(sys.argv[1]), sys.argv[2], sys.argv[3]
async def upload():
    async with aioftp.Client.context("127.0.0.1", port, user="bob", password="secret") as client:
        await client.upload(local, remote, write_into=True)
asyncio.run(asyncio.wait_for(upload(), int(sys.argv[4])))
"""


def aioftp_upload(port, local, remote, seconds):
    """Uploads local (a file or a folder) to remote with aioftp, giving up after seconds."""
    return run_client(["/usr/bin/python3", "-c", AIOFTP, str(port), local, remote, str(seconds)])


def has_ipv6_loopback():
    try:
        socket.create_server(("::1", 0), family=socket.AF_INET6).close()
        return True
    except OSError:
        return False


def curl(server, *args, path=""):
    """curl in active mode against server's ftp://127.0.0.1:PORT/path."""
    return run_client(["curl", "-q", "-sS", "--max-time", "100", "--ftp-port", "127.0.0.1",
                       "--user", "bob:secret", *args, f"ftp://127.0.0.1:{server.port}/{path}"])


def typed_ftp(server, program, *commands):
    """tnftp or inetutils-ftp as a person uses them: commands typed at its prompt after logging in
    by hand, nothing else set; both are verbose, so every reply is in their output."""
    active = ["-A"] if program == "tnftp" else []  # inetutils-ftp is active unless told otherwise
    typed = "".join(line + "\n" for line in ("user bob secret", *commands, "quit"))
    return run_client([program, "-n", "-v", *active, "127.0.0.1", str(server.port)], commands=typed)


def lftp(server, script):
    """lftp in active mode, logged in to server, running script (commands separated by ';')."""
    setup = ("set ftp:passive-mode off; set cmd:fail-exit yes; set net:max-retries 1; "
             "set net:timeout 20; set ftp:ssl-allow no; "
             f"open -u bob,secret ftp://127.0.0.1:{server.port}; ")
    return run_client(["lftp", "-c", setup + script])


class ReusingFtpTls(ftplib.FTP_TLS):
    """FTP_TLS whose data connections resume the control connection's TLS session, as a server
    that holds them to it asks; ftplib's own starts a new session on each."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size
