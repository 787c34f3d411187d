# SPDX-License-Identifier: Apache-2.0
"""Two instances on one upload folder behind haproxy, clients on another loopback address: real
clients upload through it in passive mode, each instance knows the real client, a stranger on a
client's passive port is refused, and two instances writing one name leave one whole file."""
import ftplib
import hashlib
import os
import random
import re
import socket
import tempfile
import time
import unittest

from balancer import BALANCER, CLIENT, Balancer
from harness import TIMEOUT, run_client, wait_for_size


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class ThroughBalancer(ftplib.FTP):
    """ftplib from the client's address, its data connections too."""

    def __init__(self, balancer):
        super().__init__(timeout=TIMEOUT, source_address=(CLIENT, 0))
        self.connect(BALANCER, balancer.port)
        self.login("bob", "secret")


class Balanced(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="kes-lb-")
        self.addCleanup(tmp.cleanup)
        self.root = os.path.join(tmp.name, "root")
        os.makedirs(self.root)
        self.local = os.path.join(tmp.name, "local")
        os.makedirs(self.local)
        self.lb = Balancer(self.root, http=True)
        self.addCleanup(self.lb.close)

    def source(self, name, size, seed):
        content = random.Random(seed).randbytes(size)
        path = os.path.join(self.local, name)
        with open(path, "wb") as out:
            out.write(content)
        return path, content

    def stored(self, name):
        with open(os.path.join(self.root, name), "rb") as got:
            return got.read()

    def logs(self):
        texts = []
        for server in self.lb.instances:
            with open(server.log, "rb") as log:
                texts.append(log.read().decode("utf-8", "replace"))
        return texts

    def test_curl_lftp_and_ftplib_upload_through_it_and_each_instance_knows_the_client(self):
        url = f"ftp://{BALANCER}:{self.lb.port}/"
        uploads = {
            "curl": lambda path, name: run_client(
                ["curl", "-q", "-sS", "--max-time", "100", "--interface", CLIENT, "--user",
                 "bob:secret", "--ftp-create-dirs", "-T", path, url + "in/" + name]),
            "lftp": lambda path, name: run_client(
                ["lftp", "-c", "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 20; "
                 f"set ftp:ssl-allow no; set net:socket-bind-ipv4 {CLIENT}; "
                 f"open -u bob,secret {url}; mkdir -fp in; put {path} -o in/{name}"]),
        }
        expected = {}
        # Two of each, so that round robin takes every client to both instances.
        for round_ in range(2):
            for label, upload in uploads.items():
                name = f"{label}{round_}.bin"
                path, content = self.source(name, 300_000 + round_, seed=len(expected))
                done = upload(path, name)
                self.assertEqual(done.returncode, 0, (label, done.stderr))
                expected[name] = content
            name = f"ftplib{round_}.bin"
            path, content = self.source(name, 200_000, seed=len(expected))
            with ThroughBalancer(self.lb) as client, open(path, "rb") as data:
                self.assertEqual(client.storbinary(f"STOR in/{name}", data), "226 Completed...")
            expected[name] = content
        for name, content in expected.items():
            self.assertEqual(sha256(self.stored(os.path.join("in", name))), sha256(content), name)
        # The drop page's PUT through the balancer too, once to each instance.
        for round_ in range(2):
            path, content = self.source(f"put{round_}.bin", 100_000, seed=10 + round_)
            done = run_client(["curl", "-q", "-sS", "--max-time", "100", "--interface", CLIENT,
                               "-T", path, f"http://{BALANCER}:{self.lb.http_port}/in/"])
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(self.stored(os.path.join("in", f"put{round_}.bin")), content)
        for index, text in enumerate(self.logs()):
            # Each line says which instance and which real client, never the balancer.
            name = f"instance{index + 1}"
            self.assertRegex(text, rf"{name} - 127\.0\.0\.2:\d+ - STOR ")
            self.assertRegex(text, rf"{name} - 127\.0\.0\.2:\d+ - HTTP PUT /in/put")
            self.assertNotIn(BALANCER, re.sub(r"PASV.*|227 .*", "", text))
            with open(self.lb.xferlogs[index]) as xferlog:
                lines = xferlog.read().splitlines()
            self.assertTrue(lines)
            for line in lines:
                fields = line.split()
                self.assertEqual((fields[6], fields[-2]), ("127.0.0.2", name), line)

    def test_a_stranger_on_a_clients_passive_port_is_refused(self):
        client = ThroughBalancer(self.lb)
        self.addCleanup(client.close)
        client.voidcmd("TYPE I")
        reply = client.sendcmd("PASV")
        numbers = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply)
        self.assertEqual(".".join(numbers.group(1, 2, 3, 4)), BALANCER)
        port = int(numbers.group(5)) * 256 + int(numbers.group(6))
        client.putcmd("STOR mine.bin")
        with socket.create_connection((BALANCER, port), timeout=TIMEOUT,
                                      source_address=("127.0.0.5", 0)) as stranger:
            try:
                self.assertEqual(stranger.recv(1), b"", "closed at once")
            except ConnectionResetError:
                pass
        deadline = time.monotonic() + TIMEOUT
        refused = []
        while not refused and time.monotonic() < deadline:
            time.sleep(0.05)
            refused = [s for s in self.lb.instances if any(
                re.search(r"Refused data connection from 127\.0\.0\.5$", line) for line in s.lines)]
        self.assertEqual(len(refused), 1, [s.lines for s in self.lb.instances])
        content = random.Random(3).randbytes(150_000)
        with socket.create_connection((BALANCER, port), timeout=TIMEOUT,
                                      source_address=(CLIENT, 0)) as data:
            self.assertEqual(client.getresp()[:3], "150")
            data.sendall(content)
        self.assertEqual(client.getresp(), "226 Completed...")
        self.assertEqual(self.stored("mine.bin"), content)

    def test_resuming_and_replacing_one_name_through_both_instances_leaves_one_whole_file(self):
        whole = random.Random(7).randbytes(1_000_000)
        other = random.Random(8).randbytes(900_000)
        # An upload stopped on one instance, resumed through the other: the balancer alternates.
        with ThroughBalancer(self.lb) as first:
            with first.transfercmd("STOR same.bin") as conn:
                conn.sendall(whole[:400_000])
                wait_for_size(os.path.join(self.root, ".same.bin.part"), 200_000)
                # As a plain line: ftplib's abort() sends its last byte as urgent data, which
                # a balancer does not forward.
                first.putcmd("ABOR")
                self.assertEqual(first.getmultiline(), "426 Connection closed; transfer aborted.")
            self.assertEqual(first.getresp(), "226 Abort successful.")
        with ThroughBalancer(self.lb) as second:
            kept = second.size("same.bin")
            self.assertGreater(kept, 0)
            with tempfile.TemporaryFile() as rest:
                rest.write(whole[kept:])
                rest.seek(0)
                self.assertEqual(second.storbinary("STOR same.bin", rest, rest=kept),
                                 "226 Completed...")
        self.assertEqual(sha256(self.stored("same.bin")), sha256(whole))
        stopped, resumed = ([i for i, text in enumerate(self.logs()) if word in text]
                            for word in ("ABOR", "REST "))
        self.assertEqual(len(stopped), 1)
        self.assertNotEqual(stopped, resumed, "resumed through the other instance")
        # Two replacements at once, one through each instance: either one wins, whole.
        a, b = ThroughBalancer(self.lb), ThroughBalancer(self.lb)
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        conn_a = a.transfercmd("STOR same.bin")
        conn_a.sendall(whole[:500_000])
        replies = []
        try:
            with b.transfercmd("STOR same.bin") as conn_b:
                conn_b.sendall(other)
            replies.append(b.voidresp())
        except ftplib.error_temp as busy:  # the name is being written through the other one
            replies.append(str(busy))
        conn_a.sendall(whole[500_000:])
        conn_a.close()
        replies.append(a.voidresp())
        self.assertIn("226 Completed...", replies)
        self.assertIn(sha256(self.stored("same.bin")), (sha256(whole), sha256(other)))
        self.assertEqual(sorted(os.listdir(self.root)), ["same.bin"])


if __name__ == "__main__":
    unittest.main()
