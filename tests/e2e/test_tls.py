# SPDX-License-Identifier: Apache-2.0
"""End-to-end: explicit TLS (AUTH TLS, PBSZ, PROT) with curl, lftp, Python's FTP_TLS, basic-ftp and
openssl s_client over TLS 1.2 and 1.3, data connections held to their control connection's session,
what a capture of the traffic shows, the refusals of --tls required, and the server's own
certificate."""
import ftplib
import hashlib
import io
import os
import re
import select
import shutil
import socket
import ssl
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from harness import ReusingFtpTls, BINARY, TIMEOUT, Server, ServerTestCase, run_client

FINGERPRINT = r"^TLS certificate SHA-256 fingerprint - ([0-9A-F]{2}(?::[0-9A-F]{2}){31})$"


def own_certificate(server):
    return server.tls_certificate


def own_key(server):
    return os.path.join(os.path.dirname(server.tls_certificate), "tls-key.pem")


def fingerprint(server):
    line = server.wait_for_line(FINGERPRINT)
    return re.match(FINGERPRINT, line).group(1)


def verifying_context(server):
    """Trusts the server's own certificate and nothing else; checks that it names 127.0.0.1."""
    return ssl.create_default_context(cafile=own_certificate(server))


def tls_client(server, passive=False, client_class=ReusingFtpTls, version=None):
    client = client_class(context=verifying_context(server), timeout=TIMEOUT)
    if version:
        client.context.minimum_version = client.context.maximum_version = version
    client.connect(server.host, server.port)
    client.login("bob", "secret")
    client.prot_p()
    client.set_pasv(passive)
    return client


def serves_passive(server):
    """Passive mode arrives with PASV and EPSV; until then only the active tests run."""
    with server.ftp() as client:
        try:
            return client.sendcmd("PASV").startswith("227")
        except ftplib.error_perm:
            return False


def curl_version():
    out = subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout.split()
    return tuple(int(part) for part in out[1].split(".")[:2])


def stored(server, name):
    with open(os.path.join(server.root, name), "rb") as f:
        return f.read()


def logged(server):
    with open(server.log, "rb") as log:
        return log.read()


class TlsClientsTest(ServerTestCase):
    server_args = ("--passive",)

    def setUp(self):
        super().setUp()
        self.payload = os.urandom(3 * 1024 * 1024 + 11)
        self.source = os.path.join(self.server._tmp.name, "source.bin")
        with open(self.source, "wb") as f:
            f.write(self.payload)

    def modes(self):
        modes = [("active", False)]
        if serves_passive(self.server):
            modes.append(("passive", True))
        return modes

    def test_python_ftp_tls_uploads_byte_for_byte(self):
        for label, passive in self.modes():
            with self.subTest(label), tls_client(self.server, passive) as client:
                client.storbinary(f"STOR py-{label}.bin", io.BytesIO(self.payload))
                self.assertEqual(stored(self.server, f"py-{label}.bin"), self.payload)
                # The fingerprint the operator was shown is the certificate the client got.
                seen = hashlib.sha256(client.sock.getpeercert(binary_form=True)).hexdigest()
                self.assertEqual(fingerprint(self.server).replace(":", "").lower(), seen)

    def test_lftp_with_its_defaults_and_with_ssl_force(self):
        # lftp's defaults try TLS first and check the certificate: it is told which one to trust.
        # Its defaults also try passive mode first, and count the refusal as a retry.
        trust = (f"set ssl:ca-file {own_certificate(self.server)}; set net:max-retries 3; "
                 "set net:reconnect-interval-base 1; set net:timeout 20; ")
        runs = [("defaults", ""), ("ssl-force, active", "set ftp:ssl-force true; set ftp:passive-mode off; ")]
        if serves_passive(self.server):
            runs.append(("ssl-force, passive", "set ftp:ssl-force true; set ftp:passive-mode on; "))
        for index, (label, settings) in enumerate(runs):
            with self.subTest(label):
                name = f"lftp{index}.bin"
                before = len(logged(self.server))
                done = run_client(["lftp", "-c", trust + settings +
                                   f"open -u bob,secret ftp://127.0.0.1:{self.server.port}; "
                                   f"put {self.source} -o {name}"])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(stored(self.server, name), self.payload)
                self.assertIn(b"PROT P\r\n", logged(self.server)[before:], "not a clear upload")

    def test_curl_with_ssl_reqd(self):
        # curl 7.87 to 7.88 never starts TLS on an active data connection (fixed in curl 8.0),
        # so with Debian 12's curl only passive mode can be tried.
        modes = [(label, passive) for label, passive in self.modes() if passive or curl_version() >= (8, 0)]
        if not modes:
            self.skipTest("this curl cannot do TLS in active mode, and passive mode is not served")
        trusts = [("-k", ["-k"]), ("--cacert", ["--cacert", own_certificate(self.server)])]
        for label, passive in modes:
            for trust, options in trusts:
                with self.subTest(f"{label}, {trust}"):
                    name = f"curl-{label}-{trust.strip('-')}.bin"
                    mode = ["--ftp-pasv"] if passive else ["--ftp-port", "127.0.0.1"]
                    done = run_client(["curl", "-q", "-sS", "--max-time", "100", "--ssl-reqd", *options,
                                       *mode, "--user", "bob:secret", "-T", self.source,
                                       f"ftp://127.0.0.1:{self.server.port}/{name}"])
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(stored(self.server, name), self.payload)


    def test_a_tls_data_connection_from_another_address_is_refused(self):
        if not serves_passive(self.server):
            self.skipTest("passive mode is not served")
        with tls_client(self.server, passive=True) as client:
            host, port = ftplib.parse227(client.sendcmd("PASV"))
            with socket.create_connection((host, port), timeout=TIMEOUT,
                                          source_address=("127.0.0.2", 0)) as stranger:
                try:
                    self.assertEqual(stranger.recv(1), b"")
                except ConnectionResetError:
                    pass
            with socket.create_connection((host, port), timeout=TIMEOUT) as conn:
                self.assertTrue(client.sendcmd("STOR mine.bin").startswith("150"))
                with client.context.wrap_socket(conn, server_hostname="127.0.0.1",
                                                session=client.sock.session) as tls:
                    tls.sendall(b"from the client itself")
                    tls.unwrap()
            client.voidresp()
        self.assertEqual(stored(self.server, "mine.bin"), b"from the client itself")


def strict_client(server, passive):
    """A TLS client that, as newer Pythons do by default, takes a data connection's end without
    the server's close_notify for a cut stream and raises SSLEOFError."""
    client = tls_client(server, passive)
    client.context.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF
    return client


class TlsDataEndTest(ServerTestCase):
    """How a protected data connection ends: only the client's close_notify ends an upload whole,
    and the server answers every clean end with its own."""
    server_args = ("--passive",)

    def test_each_transfer_ends_with_the_servers_close_notify(self):
        os.mkdir(os.path.join(self.server.root, "folder"))
        for label, passive in (("active", False), ("passive", True)):
            with self.subTest(label), strict_client(self.server, passive) as client:
                # storbinary and the listings unwrap() the data connection: an end with no
                # close_notify from the server raises there.
                self.assertTrue(client.storbinary(f"STOR {label}.bin", io.BytesIO(b"x" * 70000)).startswith("226"))
                self.assertEqual(stored(self.server, f"{label}.bin"), b"x" * 70000)
                self.assertEqual(client.nlst(), ["folder"])
                lines = []
                self.assertTrue(client.retrlines("LIST", lines.append).startswith("226"))
                self.assertEqual(len(lines), 1)

    def test_an_upload_cut_without_close_notify_is_kept_for_resuming(self):
        good = os.urandom(1024 * 1024)
        with open(os.path.join(self.server.root, "good.bin"), "wb") as f:
            f.write(good)
        whole = os.urandom(300 * 1024)
        cut = 100 * 1024
        with strict_client(self.server, passive=False) as client:
            conn = client.transfercmd("STOR good.bin")
            conn.sendall(whole[:cut])
            # A bare FIN under the TLS layer, as someone on the path who cuts the stream sends.
            socket.socket.shutdown(conn, socket.SHUT_WR)
            with self.assertRaises(ftplib.error_temp) as reply:
                client.voidresp()
            self.assertEqual(str(reply.exception), "426 Connection closed; transfer aborted.")
            conn.close()
            self.assertEqual(stored(self.server, "good.bin"), good)
            self.assertEqual(stored(self.server, ".good.bin.part"), whole[:cut])
            self.assertTrue(client.storbinary("STOR good.bin", io.BytesIO(whole[cut:]), rest=cut).startswith("226"))
        self.assertEqual(stored(self.server, "good.bin"), whole)
        self.assertFalse(os.path.exists(os.path.join(self.server.root, ".good.bin.part")))


class Lines:
    """A child process's output, line by line, each within TIMEOUT."""

    def __init__(self, proc):
        self.proc, self.buffer, self.seen = proc, b"", []

    def line(self):
        deadline = time.monotonic() + TIMEOUT
        while b"\n" not in self.buffer:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(self.proc.stdout.fileno(), 65536) if ready else None
            if not chunk:
                raise AssertionError(f"no line from {self.proc.args[:2]}: {self.buffer!r}")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        self.seen.append(line.decode(errors="replace").rstrip("\r"))
        return self.seen[-1]

    def until(self, *starts):
        while not (line := self.line()).startswith(starts):
            pass
        return line

    def rest(self):
        """Everything after the process has ended."""
        self.proc.wait(timeout=TIMEOUT)
        return self.buffer.decode(errors="replace") + self.proc.stdout.read().decode(errors="replace")


class SClientSession:
    """An FTP control connection driven through `openssl s_client -starttls ftp`, its TLS session
    saved with -sess_out for data connections made with s_client too."""

    def __init__(self, test, server, version):
        self.test, self.version = test, version
        self.session = os.path.join(tempfile.mkdtemp(dir=server._tmp.name), "session.pem")
        self.proc = subprocess.Popen(
            ["openssl", "s_client", "-starttls", "ftp", "-connect", f"127.0.0.1:{server.port}", version,
             "-sess_out", self.session, "-quiet", "-crlf"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        test.addCleanup(self.close)
        self.replies = Lines(self.proc)
        for line in ("USER bob", "PASS secret", "PBSZ 0", "PROT P", "TYPE I"):
            self.command(line)

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        return self.replies.line()

    def upload(self, name, payload, session_file):
        """Upload over a passive data connection that offers session_file's session (None: a new
        one); the data side's "New"/"Reused" line, its further output, and the final reply."""
        numbers = re.search(r"\((.*)\)", self.command("PASV")).group(1).split(",")
        port = int(numbers[4]) * 256 + int(numbers[5])
        resume = ["-sess_in", session_file] if session_file else []
        data = subprocess.Popen(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", self.version, "-nocommands", *resume],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.test.addCleanup(lambda: data.poll() is None and data.kill())
        output = Lines(data)
        handshake = output.until("New,", "Reused,")
        self.test.assertEqual(self.command(f"STOR {name}"), "150 Prepare to upload...")
        try:
            data.stdin.write(payload)
            data.stdin.close()  # s_client then ends the stream with close_notify
        except BrokenPipeError:
            pass  # the server has closed a refused connection
        return handshake, output.rest(), self.replies.line()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=TIMEOUT)
        self.proc.stdin.close()
        self.proc.stdout.close()


class SessionReuseTest(ServerTestCase):
    """A TLS data connection resumes its own control connection's session, in TLS 1.2 (session
    ids) and TLS 1.3 (tickets the control connection alone issues); with --tls-require-reuse, on
    unless turned off, any other is refused before anything is stored, as a stranger's would be."""
    server_args = ("--passive", "--max-clients", "4")
    REFUSED = "522 SSL connection failed: session reuse required"
    NOTE = "did not resume its TLS session"

    def test_openssl_data_connections_resume_or_are_refused(self):
        lenient = Server("--passive", "--tls-require-reuse", "off")
        self.addCleanup(lenient.close)
        # (server, session offered, the data side's handshake, final reply)
        rows = [("require", "its own", "Reused", "226 Completed..."),
                ("require", "a new one", "New", self.REFUSED),
                ("require", "another client's", "Reused", self.REFUSED),
                ("off", "its own", "Reused", "226 Completed..."),
                ("off", "a new one", "New", "226 Completed...")]
        for version in ("-tls1_2", "-tls1_3"):
            for index, (mode, offered, handshake, final) in enumerate(rows):
                with self.subTest(f"{version}, --tls-require-reuse {mode}, {offered}"):
                    server = self.server if mode == "require" else lenient
                    control = SClientSession(self, server, version)
                    other = SClientSession(self, server, version) if offered == "another client's" else None
                    # The other client's session file is written once it has been logged in.
                    offer = {"its own": control.session, "a new one": None}.get(offered, other and other.session)
                    name = f"s{version}-{index}.bin"
                    payload = os.urandom(100 * 1024 + index)
                    shown, output, reply = control.upload(name, payload, offer)
                    self.assertTrue(shown.startswith(f"{handshake}, TLSv1.{version[-1]}"), shown)
                    self.assertEqual(reply, final)
                    self.assertNotIn("Post-Handshake New Session Ticket", output,
                                     "a data connection sent a session ticket")
                    stored_path = os.path.join(server.root, name)
                    if final == self.REFUSED:
                        self.assertFalse(os.path.exists(stored_path))
                        # The operator is told once a session, however often it happens.
                        self.assertEqual(control.upload(name, payload, offer)[2], self.REFUSED)
                        self.assertEqual(control.command("PWD")[:3], "257")
                    else:
                        self.assertEqual(stored(server, name), payload)
                    for session in (control, other):
                        session and session.close()
        notes = [line for line in self.server.lines if self.NOTE in line]
        self.assertEqual(len(notes), 4, notes)  # one for each refused session
        self.assertEqual(logged(self.server).count(self.NOTE.encode()), 4)
        self.assertFalse([line for line in lenient.lines if self.NOTE in line])


BASIC_FTP_TLS = """
const ftp = require("basic-ftp");
const [port, local, remote, version] = process.argv.slice(-4);
(async () => {
    const client = new ftp.Client(30000);
    try {
        await client.access({host: "127.0.0.1", port: Number(port), user: "bob", password: "secret",
                             secure: true, secureOptions: {rejectUnauthorized: false,
                                                           minVersion: version, maxVersion: version}});
        await client.uploadFrom(local, remote);
    } catch (error) {
        console.error(error.message);
        process.exitCode = 1;
    }
    client.close();
})();
"""


class TlsVersionsTest(ServerTestCase):
    """Each client uploads byte for byte with its TLS pinned to 1.2 and to 1.3, in each mode it
    can, every data connection resuming its control session, as the server requires by default."""
    server_args = ("--passive",)

    def setUp(self):
        super().setUp()
        self.payload = os.urandom(1024 * 1024 + 17)
        self.source = os.path.join(self.server._tmp.name, "source.bin")
        with open(self.source, "wb") as f:
            f.write(self.payload)

    def curl(self, name, version, passive):
        pin = ["--tlsv1.2", "--tls-max", "1.2"] if version == "1.2" else ["--tlsv1.3"]
        return run_client(["curl", "-q", "-sS", "--max-time", "60", "--ssl-reqd", "-k", *pin, "--ftp-pasv",
                           "--user", "bob:secret", "-T", self.source, f"ftp://127.0.0.1:{self.server.port}/{name}"])

    def lftp(self, name, version, passive):
        return run_client(["lftp", "-c",
                           f"set ssl:verify-certificate no; set ftp:ssl-force true; set ssl:priority "
                           f"NORMAL:-VERS-ALL:+VERS-TLS{version}; set ftp:passive-mode {'on' if passive else 'off'}; "
                           "set net:max-retries 1; set net:timeout 20; "
                           f"open -u bob,secret ftp://127.0.0.1:{self.server.port}; put {self.source} -o {name}"])

    def ftplib(self, name, version, passive):
        pinned = ssl.TLSVersion.TLSv1_2 if version == "1.2" else ssl.TLSVersion.TLSv1_3
        with tls_client(self.server, passive, version=pinned) as client:
            client.storbinary(f"STOR {name}", io.BytesIO(self.payload))
            self.assertEqual(client.sock.version(), f"TLSv{version}")
        return subprocess.CompletedProcess([], 0, "", "")

    def basic_ftp(self, name, version, passive):
        modules = subprocess.run(["npm", "root", "-g"], capture_output=True, text=True).stdout.strip()
        return run_client(["env", f"NODE_PATH={modules}", "node", "-e", BASIC_FTP_TLS, "--",
                           str(self.server.port), self.source, name, f"TLSv{version}"])

    def test_each_client_uploads_over_tls_1_2_and_1_3(self):
        # curl 7.88 starts no TLS on an active data connection; basic-ftp is passive only.
        clients = [("curl --ssl-reqd", self.curl, (True,)), ("lftp ftp:ssl-force", self.lftp, (False, True)),
                   ("ftplib FTP_TLS", self.ftplib, (False, True)), ("basic-ftp secure", self.basic_ftp, (True,))]
        for label, upload, modes in clients:
            for version in ("1.2", "1.3"):
                for passive in modes:
                    mode = "passive" if passive else "active"
                    with self.subTest(f"{label}, TLS {version}, {mode}"):
                        name = f"{label.split()[0]}-{version}-{mode}.bin"
                        done = upload(name, version, passive)
                        self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertEqual(stored(self.server, name), self.payload)
        self.assertNotIn(SessionReuseTest.NOTE.encode(), logged(self.server))

    def test_ftplib_alone_starts_new_sessions_and_needs_reuse_off(self):
        """Python's ftplib offers no session on its data connections (ReusingFtpTls adds it)."""
        lenient = Server("--passive", "--tls-require-reuse", "off")
        self.addCleanup(lenient.close)
        cases = [(server, refused, passive) for server, refused in ((self.server, True), (lenient, False))
                 for passive in (False, True)]
        for server, refused, passive in cases:
            with self.subTest(f"refused: {refused}, passive: {passive}"), \
                    tls_client(server, passive, ftplib.FTP_TLS) as client:
                if refused:
                    try:
                        client.storbinary("STOR plain.bin", io.BytesIO(self.payload))
                        self.fail("stored without resuming")
                    except ftplib.error_perm as reply:
                        final = str(reply)
                    except OSError:  # the refused connection closed while the client was sending
                        with self.assertRaises(ftplib.error_perm) as reply:
                            client.voidresp()
                        final = str(reply.exception)
                    self.assertEqual(final, SessionReuseTest.REFUSED)
                    self.assertFalse(os.path.exists(os.path.join(server.root, "plain.bin")))
                else:
                    client.storbinary("STOR plain.bin", io.BytesIO(self.payload))
                    self.assertEqual(stored(server, "plain.bin"), self.payload)


FILEZILLA_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<FileZilla3 version="3.63.0" platform="*nix">
  <Settings>
    <Setting name="Logging file">{log}</Setting>
    <Setting name="Greeting version">3.63.0</Setting>
    <Setting name="Update Check">0</Setting>
    <Setting name="Use Pasv mode">{passive}</Setting>
    <Setting name="Allow transfermode fallback">0</Setting>
  </Settings>
</FileZilla3>
"""


@unittest.skipUnless(shutil.which("filezilla") and shutil.which("xdotool") and shutil.which("Xvfb"),
                     "FileZilla, xdotool and Xvfb are needed (scripts/install-deps.sh filezilla)")
class FileZillaTest(ServerTestCase):
    """FileZilla over explicit TLS, as its user clicks through it under Xvfb. A server whose data
    connections do not resume the control session stops it at a dialog that warns that "transferred
    files may be intercepted", before the first listing; its log tells how far it went."""
    server_args = ("--passive", "--max-clients", "4")

    def x(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout

    def wait(self, what, check):
        deadline = time.monotonic() + 3 * TIMEOUT
        while time.monotonic() < deadline:
            if found := check():
                return found
            time.sleep(0.2)
        self.fail(f"FileZilla never got to {what}; its log:\n{self.log_text()[-3000:]}")

    def log_text(self):
        if not os.path.exists(self.log):
            return ""
        with open(self.log) as log:
            return log.read()

    def window(self, name):
        return self.x("search", "--onlyvisible", "--name", name).split()

    def test_connects_lists_and_uploads_without_a_warning(self):
        # FileZilla takes TLS 1.3 where it can and has no setting for an upper bound.
        os.mkdir(os.path.join(self.server.root, "inside"))
        for mode in ("passive", "active"):
            with self.subTest(mode):
                self.run_filezilla(mode)

    def run_filezilla(self, mode):
        home = tempfile.mkdtemp(dir=self.server._tmp.name)
        local = os.path.join(home, "local")
        os.makedirs(os.path.join(home, ".config", "filezilla"))
        os.makedirs(local)
        payload = os.urandom(300 * 1024 + 5)
        name = f"payload-{mode}.bin"
        with open(os.path.join(local, name), "wb") as f:
            f.write(payload)
        self.log = os.path.join(home, "filezilla.log")
        with open(os.path.join(home, ".config", "filezilla", "filezilla.xml"), "w") as f:
            f.write(FILEZILLA_SETTINGS.format(log=self.log, passive=int(mode == "passive")))
        display_pipe = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_pipe[1]), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(display_pipe[1],), stderr=subprocess.DEVNULL)
        stop_xvfb = lambda: xvfb.poll() is None and (xvfb.terminate(), xvfb.wait(timeout=TIMEOUT))
        self.addCleanup(stop_xvfb)
        os.close(display_pipe[1])
        with os.fdopen(display_pipe[0]) as numbers:
            display = numbers.readline().strip()
        self.env = dict(os.environ, DISPLAY=f":{display}", HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        filezilla = subprocess.Popen(["filezilla", f"--local={local}",
                                      f"ftpes://bob:secret@127.0.0.1:{self.server.port}"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stop_filezilla = lambda: filezilla.poll() is None and (filezilla.kill(), filezilla.wait(timeout=TIMEOUT))
        self.addCleanup(stop_filezilla)
        # The server's own certificate is new to it: OK, at the dialog's lower right corner.
        dialog = self.wait("the certificate dialog", lambda: self.window("Unknown certificate"))[0]
        shape = dict(line.split("=") for line in self.x("getwindowgeometry", "--shell", dialog).split())
        self.x("mousemove", str(int(shape["X"]) + int(shape["WIDTH"]) - 60),
               str(int(shape["Y"]) + int(shape["HEIGHT"]) - 24), "click", "1")
        self.wait("the root's listing", lambda: 'Directory listing of "/" successful' in self.log_text())
        # A double click on the local file, the first row below "..", uploads it where it is.
        self.x("mousemove", "100", "546", "click", "--repeat", "2", "1")
        self.wait("the end of the upload", lambda: "File transfer successful" in self.log_text())
        self.assertEqual(stored(self.server, name), payload)
        # The listing came over a data connection, made the way the mode makes it.
        self.assertIn("Command: MLSD", self.log_text())
        self.assertIn("Command: PASV" if mode == "passive" else "Command: PORT", self.log_text())
        self.assertNotIn("resumption", self.log_text().lower())
        stop_filezilla()
        stop_xvfb()


class TlsCaptureTest(ServerTestCase):
    """What someone listening on the network sees of an upload: tcpdump on the loopback."""

    def capture(self, protected, name, payload):
        listener = socket.create_server(("127.0.0.1", 0))
        listener.settimeout(TIMEOUT)
        data_port = listener.getsockname()[1]
        pcap = os.path.join(self.server._tmp.name, f"{name}.pcap")
        tcpdump = subprocess.Popen(
            ["tcpdump", "-i", "lo", "-n", "-U", "-B", "16384", "-w", pcap,
             f"tcp port {self.server.port} or tcp port {data_port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            if "listening on" not in tcpdump.stderr.readline():
                self.skipTest("tcpdump may not capture on the loopback here (it needs root)")
            if protected:
                client = tls_client(self.server)
            else:
                client = ftplib.FTP(timeout=TIMEOUT)
                client.connect(self.server.host, self.server.port)
                client.login("bob", "secret")
            with client, listener:
                client.voidcmd("TYPE I")
                client.sendport("127.0.0.1", data_port)
                client.sendcmd(f"STOR {name}")
                conn, _ = listener.accept()
                if protected:
                    conn = client.context.wrap_socket(conn, server_hostname="127.0.0.1",
                                                      session=client.sock.session)
                conn.sendall(payload)
                if protected:
                    conn = conn.unwrap()
                conn.close()
                client.voidresp()
        finally:
            tcpdump.terminate()
            tcpdump.wait(timeout=TIMEOUT)
            tcpdump.stderr.close()
        self.assertEqual(stored(self.server, name), payload)
        with open(pcap, "rb") as f:
            return f.read()

    def test_a_protected_upload_shows_neither_the_bytes_nor_the_name(self):
        if not shutil.which("tcpdump"):
            self.skipTest("tcpdump is not installed")
        payload = os.urandom(128 * 1024)
        samples = [payload[i:i + 16] for i in range(0, len(payload), 2048)]
        cases = [("clear, so the capture is known to see uploads", False, True),
                 ("AUTH TLS and PROT P", True, False)]
        for label, protected, visible in cases:
            with self.subTest(label):
                name = f"private-{os.urandom(6).hex()}.bin"
                traffic = self.capture(protected, name, payload)
                self.assertEqual(name.encode() in traffic, visible)
                # A sample that straddles two packets is cut by the capture's own headers, and a
                # busy machine may drop packets from the capture: some samples are enough.
                seen = sum(sample in traffic for sample in samples)
                if visible:
                    self.assertGreater(seen, 0)
                else:
                    self.assertEqual(seen, 0)


class TlsRequiredTest(ServerTestCase):
    server_args = ("--tls", "required")

    def test_a_clear_login_is_refused(self):
        sock, reader = self.server.raw()
        for line in (b"USER bob\r\n", b"PASS secret\r\n"):
            self.assertEqual(self.command(sock, reader, line), "530 Please use AUTH TLS first.")
        self.assertNotIn(b"User logged", "\n".join(self.server.lines).encode())

    def test_a_clear_data_connection_is_refused(self):
        with ReusingFtpTls(context=verifying_context(self.server), timeout=TIMEOUT) as client:
            client.connect(self.server.host, self.server.port)
            client.login("bob", "secret")  # AUTH TLS first, then the login inside it
            client.set_pasv(False)
            for command in ("STOR clear.bin", "LIST"):
                with self.subTest(command), self.assertRaises(ftplib.error_perm) as refused:
                    client.storbinary(command, io.BytesIO(b"x")) if command.startswith("STOR") \
                        else client.retrlines(command, lambda line: None)
                self.assertEqual(str(refused.exception), "521 Data connections must be encrypted.")
            client.prot_p()
            client.storbinary("STOR private.bin", io.BytesIO(b"inside TLS"))
        self.assertEqual(stored(self.server, "private.bin"), b"inside TLS")
        self.assertFalse(os.path.exists(os.path.join(self.server.root, "clear.bin")))


class TlsInjectionTest(ServerTestCase):
    """Plain text sent behind AUTH TLS, before the handshake, never runs as a command."""

    def test_commands_pipelined_behind_auth_are_dropped(self):
        sock, reader = self.server.raw()
        sock.sendall(b"AUTH TLS\r\nUSER mallory\r\nPASS x\r\nMKD injected\r\n")
        self.assertEqual(reader.readline(), b"234 AUTH TLS successful.\r\n")
        tls = verifying_context(self.server).wrap_socket(sock, server_hostname="127.0.0.1")
        self.server.opened.append(tls)
        tls_reader = tls.makefile("rb")
        tls.sendall(b"PWD\r\n")
        self.assertEqual(tls_reader.readline(), b"530 Please login with USER and PASS.\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.server.root, "injected")))
        self.assertNotIn(b"MKD", logged(self.server))

    def test_auth_behind_replies_the_client_has_not_read_waits_for_them(self):
        # More replies than the system buffers between the two ends (up to 4 MiB on loopback): the
        # 234 is still in the server's hands when AUTH runs, and the handshake may only begin once
        # it has left. The commands go from a thread, as the server stops reading them meanwhile.
        count = 40_000
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.settimeout(TIMEOUT)
        sock.connect((self.server.host, self.server.port))
        self.server.opened.append(sock)
        reader = sock.makefile("rb")
        self.assertTrue(reader.readline().startswith(b"220 "))
        sender = threading.Thread(target=sock.sendall, args=(b"FEAT\r\n" * count + b"AUTH TLS\r\n",))
        sender.start()
        time.sleep(1)  # the server answers what it can and is held by the unread replies
        finals = 0
        while (line := reader.readline()) != b"234 AUTH TLS successful.\r\n":
            self.assertTrue(line, "the connection ended before the 234")
            finals += line.startswith(b"211 ")
        sender.join()
        self.assertEqual(finals, count)
        tls = verifying_context(self.server).wrap_socket(sock, server_hostname="127.0.0.1")
        self.server.opened.append(tls)
        tls.sendall(b"PWD\r\n")
        self.assertEqual(tls.makefile("rb").readline(), b"530 Please login with USER and PASS.\r\n")

    def test_plain_text_where_the_handshake_belongs_ends_the_connection(self):
        sock, reader = self.server.raw()
        sock.sendall(b"AUTH TLS\r\n")
        self.assertEqual(reader.readline(), b"234 AUTH TLS successful.\r\n")
        sock.sendall(b"USER mallory\r\nPASS x\r\nMKD injected\r\n")
        self.assertIn(sock.recv(4096)[:1], (b"", b"\x15"), "a TLS alert or the end, never a reply")
        with self.server.ftp() as client:  # the server goes on for the next client
            self.assertEqual(client.pwd(), "/")
        self.assertFalse(os.path.exists(os.path.join(self.server.root, "injected")))


class TlsHandshakeTimeoutTest(ServerTestCase):
    server_args = ("--login-timeout", "1")

    def test_a_handshake_never_begun_ends_with_the_login_timeout(self):
        sock, reader = self.server.raw()
        sock.sendall(b"AUTH TLS\r\n")
        self.assertEqual(reader.readline(), b"234 AUTH TLS successful.\r\n")
        sock.settimeout(15)  # well inside the 300 s idle period that held the place before
        self.assertEqual(sock.recv(4096), b"", "the connection was not closed")
        self.server.wait_for_line(r"^Timeout - ")


class TlsCertificateTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="kes-tls-")
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.data_home = os.path.join(self.tmp, "data")

    def start(self, *args):
        server = Server(*args, data_home=self.data_home)
        self.addCleanup(server.close)
        return server

    def refused(self, *args):
        """Runs the server expecting it not to start; returns its output."""
        done = subprocess.run([BINARY, "--headless", "--bind", "127.0.0.1", "--port", "0", "--root", self.tmp,
                               "--log", os.path.join(self.tmp, "log.txt"), *args],
                              env=dict(os.environ, XDG_DATA_HOME=self.data_home),
                              capture_output=True, text=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        return done.stderr

    def test_the_certificate_made_on_first_start_is_reused(self):
        first = self.start()
        made = fingerprint(first)
        self.assertEqual(stat.S_IMODE(os.stat(own_key(first)).st_mode), 0o600)
        first.close()
        self.assertEqual(fingerprint(self.start()), made)

    def test_a_key_anyone_can_read_is_refused(self):
        made = self.start()
        fingerprint(made)
        made.close()
        certificate, key = own_certificate(made), own_key(made)
        given = os.path.join(self.tmp, "given-key.pem")
        shutil.copyfile(key, given)
        os.chmod(given, 0o644)
        self.assertIn("can be read by anyone", self.refused("--tls-cert", certificate, "--tls-key", given))
        os.chmod(key, 0o604)  # the server's own key, opened up by someone since
        self.assertIn("can be read by anyone", self.refused())

    def test_the_operators_certificate_is_used(self):
        made = self.start()
        own = fingerprint(made)
        made.close()
        given_certificate = os.path.join(self.tmp, "cert.pem")
        given_key = os.path.join(self.tmp, "key.pem")
        shutil.copyfile(own_certificate(made), given_certificate)
        shutil.copyfile(own_key(made), given_key)
        os.chmod(given_key, 0o600)
        shutil.rmtree(self.data_home)
        server = self.start("--tls-cert", given_certificate, "--tls-key", given_key)
        self.assertEqual(fingerprint(server), own)
        self.assertFalse(os.path.exists(self.data_home), "no certificate of its own was made")

    def test_tls_off_answers_auth_as_an_unknown_command(self):
        server = self.start("--tls", "off")
        sock, reader = server.raw()
        sock.sendall(b"AUTH TLS\r\n")
        self.assertEqual(reader.readline(), b"500 Unknow Command...\r\n")
        self.assertFalse(any(re.match(FINGERPRINT, line) for line in server.lines))


if __name__ == "__main__":
    unittest.main()
