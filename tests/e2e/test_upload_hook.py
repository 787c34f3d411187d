# SPDX-License-Identifier: Apache-2.0
"""End-to-end: the program run after each stored upload (--on-upload), and the stored file's
SHA-256 that HASH and XSHA256 give the client that sent it."""
import ftplib
import hashlib
import io
import json
import os
import random
import re
import socket
import ssl
import struct
import subprocess
import tempfile
import time
import unittest

from harness import ReusingFtpTls, TIMEOUT, Server, login_raw, reset_and_close, wait_for_size
from test_http import TUS

# Appends one JSON line a run: its arguments and its KESTRUNE_* environment (but the one the test
# runner sets for the sanitizer builds, which the server passes on as it is).
RECORDING_HOOK = """#!/usr/bin/python3
import json, os, sys
facts = {k: v for k, v in os.environ.items()
         if k.startswith("KESTRUNE_") and k != "KESTRUNE_SANITIZERS"}
with open(os.environ["HOOK_RECORD"], "a") as out:
    out.write(json.dumps({"argv": sys.argv[1:], "env": facts}) + "\\n")
"""

# Counts the runs going on at once under a lock, keeps the highest count, and takes a while.
SLOW_HOOK = """#!/usr/bin/python3
import fcntl, json, os, time
path = os.environ["HOOK_RECORD"]
def change(by):
    with open(path, "a+") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        state = json.loads(f.read() or '{"now": 0, "most": 0, "runs": 0}')
        state["now"] += by
        state["most"] = max(state["most"], state["now"])
        state["runs"] += by > 0
        f.seek(0); f.truncate(); f.write(json.dumps(state))
change(1)
time.sleep(1.5)
change(-1)
"""

# Says something, then ignores SIGTERM and sleeps for ever: only SIGKILL ends it.
STUBBORN_HOOK = """#!/usr/bin/python3
import os, signal, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
with open(os.environ["HOOK_RECORD"], "w") as out:
    out.write(str(os.getpid()))
sys.stderr.write("still thinking\\nsecond line\\n"); sys.stderr.flush()
while True:
    time.sleep(60)
"""

# Fails, and tries its worst on the file it was given.
FAILING_HOOK = """#!/bin/sh
echo "cannot scan $1" >&2
echo more >&2
exit 3
"""


def sha256_of(path):
    return subprocess.run(["sha256sum", path], capture_output=True, text=True,
                          check=True).stdout.split()[0]


class HookServer:
    """A server whose --on-upload is the given script, with the file the script records into."""

    def __init__(self, test, script, *args):
        scratch = tempfile.TemporaryDirectory(prefix="kes-hook-")
        test.addCleanup(scratch.cleanup)
        self.hook = os.path.join(scratch.name, "hook")
        with open(self.hook, "w") as out:
            out.write(script)
        os.chmod(self.hook, 0o755)
        self.record = os.path.join(scratch.name, "record")
        # Room for several clients: with one, each QUIT closes the listener for a moment.
        self.server = Server("--on-upload", self.hook, "--max-clients", "4", *args,
                             env={"HOOK_RECORD": self.record})
        test.addCleanup(self.server.close)

    def runs(self, count, timeout=TIMEOUT):
        """The recording hook's first count runs, once they have all been recorded."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.record):
                with open(self.record) as lines:
                    runs = [json.loads(line) for line in lines if line.endswith("\n")]
                if len(runs) >= count:
                    return runs
            time.sleep(0.05)
        raise AssertionError(f"fewer than {count} hook runs recorded")

    def store(self, name, content, user="bob"):
        with self.server.ftp(login=False) as client:
            client.login(user, "x")
            client.storbinary(f"STOR {name}", io.BytesIO(content))


class HookRunsTest(unittest.TestCase):
    # A name a shell would split, expand or take for an option, and each is still one argument.
    NAMES = [
        ("plain", "a.txt"),
        ("spaces", "with  two spaces .txt"),
        ("quotes", "it's \"quoted\".txt"),
        ("command substitution", "$(touch pwned)`touch pwned2`.txt"),
        ("shell operators", "a;b|c&d>e<f*?.txt"),
        ("leading dash", "-rf --help"),
        ("not ASCII", "Grüße 写真.jpg"),
    ]

    def test_each_stored_file_runs_the_hook_once_with_its_path_and_facts(self):
        hooked = HookServer(self, RECORDING_HOOK)
        root = hooked.server.root
        with hooked.server.ftp() as client:
            client.mkd("drop")
        contents = {name: random.Random(name).randbytes(len(name) * 1000)
                    for _, name in self.NAMES}
        for _, name in self.NAMES:
            hooked.store(f"drop/{name}", contents[name])
        hooked.store("drop/a.txt", b"second version")
        runs = hooked.runs(len(self.NAMES) + 1)
        # Two run at once, so they are told apart by their argument and not by their order.
        by_file = {}
        for run in runs:
            self.assertEqual(len(run["argv"]), 1, run)
            key = (run["argv"][0], run["env"].get("KESTRUNE_REPLACED"))
            self.assertNotIn(key, by_file, "a file ran the hook twice")
            by_file[key] = run
        for label, name in self.NAMES:
            with self.subTest(label):
                path = os.path.join(root, "drop", name)
                run = by_file[(path, "no")]
                self.assertEqual(run["env"], {
                    "KESTRUNE_PATH": f"/drop/{name}", "KESTRUNE_CLIENT": "127.0.0.1",
                    "KESTRUNE_USER": "bob", "KESTRUNE_SIZE": str(len(contents[name])),
                    "KESTRUNE_PROTOCOL": "ftp", "KESTRUNE_REPLACED": "no",
                    "KESTRUNE_SHA256": hashlib.sha256(contents[name]).hexdigest(),
                    "KESTRUNE_FOLDER": root, "KESTRUNE_INSTANCE": socket.gethostname()})
        replaced = by_file[(os.path.join(root, "drop", "a.txt"), "yes")]
        self.assertEqual(replaced["env"]["KESTRUNE_SHA256"],
                         hashlib.sha256(b"second version").hexdigest())
        time.sleep(0.5)
        self.assertEqual(len(hooked.runs(0)), len(self.NAMES) + 1, "a file ran the hook twice")
        for stray in ("pwned", "pwned2"):
            self.assertFalse(any(stray in names for _, _, names in os.walk(hooked.server._tmp.name)))

    def test_a_name_with_a_control_character_is_refused_and_runs_nothing(self):
        hooked = HookServer(self, RECORDING_HOOK)
        sock, reader = hooked.server.raw()
        login_raw(sock, reader)
        for name in (b"a\x01b.txt", b"a\x1bb.txt", b"a\x7fb.txt"):
            with self.subTest(name):
                sock.sendall(b"STOR " + name + b"\r\n")
                self.assertEqual(reader.readline()[:4], b"553 ")
        hooked.store("after.txt", b"x")
        self.assertEqual([run["argv"] for run in hooked.runs(1)],
                         [[os.path.join(hooked.server.root, "after.txt")]])

    def test_an_upload_that_is_cut_or_refused_never_runs_the_hook(self):
        hooked = HookServer(self, RECORDING_HOOK, "--max-file-size", "100K")
        client = hooked.server.ftp()
        conn = client.transfercmd("STOR cut.bin")
        conn.sendall(b"x" * 50000)
        wait_for_size(os.path.join(hooked.server.root, ".cut.bin.part"), 50000)
        reset_and_close(conn)
        client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        client.close()
        with self.assertRaises(ftplib.error_perm):
            hooked.store("large.bin", b"y" * 200000)
        hooked.store("whole.bin", b"z")
        time.sleep(0.5)
        self.assertEqual([run["argv"] for run in hooked.runs(1)],
                         [[os.path.join(hooked.server.root, "whole.bin")]])

    def test_no_more_hooks_run_at_once_than_allowed(self):
        jobs = 2
        hooked = HookServer(self, SLOW_HOOK, "--on-upload-jobs", str(jobs))
        for i in range(jobs + 2):
            hooked.store(f"f{i}.bin", b"%d" % i)
        for i in range(jobs + 2):
            hooked.server.wait_for_line(rf"^Upload hook finished, exit status 0 - .*/f{i}\.bin$",
                                        timeout=30)
        with open(hooked.record) as state:
            self.assertEqual(json.load(state), {"now": 0, "most": jobs, "runs": jobs + 2})

    def test_a_hook_that_never_ends_is_killed_and_reported(self):
        hooked = HookServer(self, STUBBORN_HOOK, "--on-upload-timeout", "1")
        hooked.store("slow.bin", b"data")
        line = hooked.server.wait_for_line(r"^Upload hook stopped", timeout=30)
        self.assertEqual(line, "Upload hook stopped after 1 seconds: still thinking - " +
                         os.path.join(hooked.server.root, "slow.bin"))
        with open(hooked.record) as pid:
            pid = int(pid.read())
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)
        with open(hooked.server.log, "rb") as log:
            self.assertIn(line.encode(), log.read())

    def test_a_failing_hook_is_reported_and_leaves_the_file_alone(self):
        hooked = HookServer(self, FAILING_HOOK)
        hooked.store("scan.pdf", b"%PDF")
        path = os.path.join(hooked.server.root, "scan.pdf")
        line = hooked.server.wait_for_line(r"^Upload hook failed")
        self.assertEqual(line, f"Upload hook failed, exit status 3: cannot scan {path} - {path}")
        with open(path, "rb") as stored:
            self.assertEqual(stored.read(), b"%PDF")

    def test_a_hook_that_cannot_be_run_stops_the_server_from_starting(self):
        with tempfile.NamedTemporaryFile() as not_executable:
            for label, program in (("missing", "/nonexistent/hook"),
                                   ("not executable", not_executable.name)):
                with self.subTest(label):
                    result = subprocess.run(
                        [os.environ.get("KESTRUNEFTP", "build/Debug/bin/kestruneftp"),
                         "--headless", "--bind", "127.0.0.1", "--port", "0", "--on-upload",
                         program], capture_output=True, text=True, timeout=TIMEOUT)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn(f'--on-upload wants a program that can be run, not "{program}"',
                                  result.stderr)


class HashTest(unittest.TestCase):
    """Without a hook: no upload is digested as it arrives, HASH reads the file when asked."""

    hooked = False

    def start_server(self, *args):
        if self.hooked:
            scratch = tempfile.TemporaryDirectory(prefix="kes-hook-")
            self.addCleanup(scratch.cleanup)
            hook = os.path.join(scratch.name, "hook")
            with open(hook, "w") as out:
                out.write("#!/bin/sh\nexit 0\n")
            os.chmod(hook, 0o755)
            args = ("--on-upload", hook) + args
        server = Server(*args)
        self.addCleanup(server.close)
        return server

    def setUp(self):
        self.server = self.start_server("--max-clients", "4")

    def command(self, client, line):
        return client.sendcmd(line)

    def stored_sha(self, name):
        return sha256_of(os.path.join(self.server.root, name))

    def test_hash_answers_what_sha256sum_gives(self):
        cases = [
            ("empty", "empty.bin", b"", "I"),
            ("small", "small.bin", b"hello\n", "I"),
            ("spliced, several rounds", "big.bin", random.Random(1).randbytes(5_000_000), "I"),
            ("ASCII, line ends converted", "text.txt", b"one\r\ntwo\r\n", "A"),
        ]
        with self.server.ftp() as client:
            self.assertIn(" HASH SHA-256*", client.sendcmd("FEAT"))
            self.assertEqual(client.sendcmd("OPTS HASH"), "200 SHA-256")
            self.assertEqual(client.sendcmd("OPTS HASH SHA-256"), "200 SHA-256")
            with self.assertRaises(ftplib.error_perm) as refused:
                client.sendcmd("OPTS HASH MD5")
            self.assertEqual(str(refused.exception),
                             "501 Unknown algorithm, current selection not changed")
            for label, name, content, kind in cases:
                with self.subTest(label):
                    client.sendcmd(f"TYPE {kind}")
                    client.storbinary(f"STOR {name}", io.BytesIO(content))
                    sha = self.stored_sha(name)
                    size = os.path.getsize(os.path.join(self.server.root, name))
                    self.assertEqual(client.sendcmd(f"HASH {name}"),
                                     f"213 SHA-256 0-{size} {sha} {name}")
                    self.assertEqual(client.sendcmd(f"XSHA256 {name}"), f"213 {sha}")

    def test_hash_after_a_resumed_upload_covers_the_whole_file(self):
        content = random.Random(2).randbytes(3_000_000)
        client = self.server.ftp()
        conn = client.transfercmd("STOR resumed.bin")
        conn.sendall(content[:1_000_000])
        wait_for_size(os.path.join(self.server.root, ".resumed.bin.part"), 1_000_000)
        reset_and_close(conn)
        client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        client.close()
        with self.server.ftp() as again:
            offset = int(again.sendcmd("SIZE resumed.bin").split()[1])
            again.storbinary("STOR resumed.bin", io.BytesIO(content[offset:]), rest=offset)
            self.assertEqual(again.sendcmd("XSHA256 resumed.bin"),
                             "213 " + hashlib.sha256(content).hexdigest())
        self.assertEqual(self.stored_sha("resumed.bin"), hashlib.sha256(content).hexdigest())

    def test_hash_over_tls_where_nothing_is_spliced(self):
        server = self.start_server("--tls", "on")
        server.wait_for_line("TLS certificate")
        context = ssl.create_default_context(
            cafile=os.path.join(os.path.dirname(server.tls_certificate), "tls-certificate.pem"))
        content = random.Random(3).randbytes(2_000_000)
        with ReusingFtpTls(context=context, timeout=TIMEOUT) as client:
            client.connect(server.host, server.port)
            client.login("bob", "x")
            client.prot_p()
            client.set_pasv(False)
            client.storbinary("STOR tls.bin", io.BytesIO(content))
            self.assertEqual(client.sendcmd("XSHA256 tls.bin"),
                             "213 " + hashlib.sha256(content).hexdigest())

    def test_no_file_but_the_clients_own_has_a_hash(self):
        with open(os.path.join(self.server.root, "operator.txt"), "wb") as out:
            out.write(b"put there by the operator")
        with self.server.ftp() as bob:
            bob.mkd("folder")
            bob.storbinary("STOR mine.txt", io.BytesIO(b"bob's"))
            bob.storbinary("STOR changed.txt", io.BytesIO(b"bob's"))
        with open(os.path.join(self.server.root, "changed.txt"), "ab") as out:
            out.write(b" and someone else's")
        with self.server.ftp(login=False) as eve:
            eve.login("eve", "x")
            cases = [
                ("another client's file", eve, "mine.txt"),
                ("the operator's file", eve, "operator.txt"),
                ("a folder", eve, "folder"),
                ("nothing there", eve, "missing.txt"),
                ("outside the root", eve, "../../etc/passwd"),
            ]
            with self.server.ftp() as bob:
                conn = bob.transfercmd("STOR cut.bin")
                conn.sendall(b"x" * 1000)
                wait_for_size(os.path.join(self.server.root, ".cut.bin.part"), 1000)
                reset_and_close(conn)
                with self.assertRaises(ftplib.Error):
                    bob.voidresp()
                cases += [("own file changed since", bob, "changed.txt"),
                          ("own upload cut short, its partial file kept", bob, "cut.bin"),
                          ("the operator's file, to a client that stored others", bob,
                           "operator.txt")]
                for label, client, name in cases:
                    for command in ("HASH", "XSHA256"):
                        with self.subTest(label, command=command):
                            with self.assertRaises(ftplib.error_perm) as refused:
                                client.sendcmd(f"{command} {name}")
                            self.assertEqual(str(refused.exception), "550 No such file.")
                self.assertTrue(bob.sendcmd("HASH mine.txt").startswith("213 SHA-256 0-5 "))


class HttpHookTest(unittest.TestCase):
    def test_http_uploads_run_the_hook_with_the_sha256_taken_as_they_arrived(self):
        hooked = HookServer(self, RECORDING_HOOK, "--http", "0", "--tls", "off")
        line = hooked.server.wait_for_line(r"^Uploads over HTTP - port \d+")
        base = f"http://127.0.0.1:{int(line.rsplit(' ', 1)[1])}"
        scratch = hooked.server._tmp.name
        put = os.path.join(scratch, "put.bin")
        with open(put, "wb") as out:
            out.write(random.Random(1).randbytes(300_000))
        done = subprocess.run(["curl", "-q", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-T", put,
                               f"{base}/put.bin"], capture_output=True, timeout=TIMEOUT)
        self.assertEqual(done.stdout, b"201", done.stderr)
        # A tus upload in chunks, cut midway and resumed: the digest goes on across requests.
        tus = [*TUS, f"{base}/files/"]
        chunked = os.path.join(scratch, "chunked.bin")
        with open(chunked, "wb") as out:
            out.write(random.Random(2).randbytes(3 * 1024 * 1024 + 17))
        cut = subprocess.run([*tus, chunked, "chunked.bin", str(1024 * 1024), str(1500 * 1024)],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(cut.returncode, 3, cut.stdout + cut.stderr)
        url = re.search(r"^url (\S+)", cut.stdout, re.M).group(1)
        resumed = subprocess.run([*tus, chunked, "chunked.bin", str(1024 * 1024), "", url],
                                 capture_output=True, text=True, timeout=120)
        self.assertIn("done", resumed.stdout, resumed.stdout + resumed.stderr)
        runs = {os.path.basename(run["argv"][0]): run["env"] for run in hooked.runs(2)}
        for name, local in (("put.bin", put), ("chunked.bin", chunked)):
            with self.subTest(name):
                facts = runs[name]
                self.assertEqual(facts["KESTRUNE_SHA256"], sha256_of(local))
                self.assertEqual(facts["KESTRUNE_SIZE"], str(os.path.getsize(local)))
                self.assertEqual(facts["KESTRUNE_PROTOCOL"], "http")
                self.assertEqual(facts["KESTRUNE_CLIENT"], "127.0.0.1")


class HashWithHookTest(HashTest):
    """With a hook: each upload is digested as it arrives, and HASH answers from that."""

    hooked = True


if __name__ == "__main__":
    unittest.main()
