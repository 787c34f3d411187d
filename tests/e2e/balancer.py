# SPDX-License-Identifier: Apache-2.0
"""Several servers on one upload folder behind Debian's haproxy, all on loopback addresses: the
balancer on BALANCER, each instance on an address of its own, clients on CLIENT. The balancer
sends each connection's client first in a PROXY header (version 2), on the control port and on
each instance's range of passive ports alike."""
import os
import random
import socket
import subprocess
import tempfile
import time

from harness import TIMEOUT, Server

BALANCER = "127.0.0.10"
CLIENT = "127.0.0.2"
INSTANCE_ADDRESSES = ["127.0.0.3", "127.0.0.4"]

CONFIG = """global
    maxconn 512
defaults
    mode tcp
    timeout connect 10s
    timeout client 300s
    timeout server 300s
frontend ftp
    bind {balancer}:{port}
    default_backend instances
backend instances
    balance roundrobin
{servers}
{passive}"""

HTTP = """frontend http
    bind {balancer}:{port}
    default_backend web
backend web
    balance roundrobin
{servers}
"""

# The instance's passive range is forwarded port for port ("server" without a port keeps the one
# the client reached), pinned to that instance: each range names one server.
PASSIVE = """frontend passive_{name}
    bind {balancer}:{first}-{last}
    default_backend passive_{name}
backend passive_{name}
    server {name} {address} send-proxy-v2 source {balancer}
"""


def _free_block(count, addresses):
    """A block of count ports free on every one of addresses, tried at random."""
    rng = random.Random()
    for _ in range(200):
        first = rng.randrange(20000, 60000 - count)
        held = []
        try:
            for address in addresses:
                for port in range(first, first + count):
                    sock = socket.socket()
                    held.append(sock)
                    sock.bind((address, port))
            return first
        except OSError:
            continue
        finally:
            for sock in held:
                sock.close()
    raise AssertionError("no free block of ports")


class Balancer:
    """haproxy in front of instances started here; close() stops everything it started."""

    def __init__(self, root, instances=2, passive_ports=8, http=False, extra_args=()):
        """With http, each instance also serves HTTP, balanced on self.http_port; each instance
        keeps its transfer log in xferlogs[i]."""
        self._tmp = tempfile.TemporaryDirectory(prefix="kes-balancer-")
        self.instances = []
        self.ranges = []
        self.xferlogs = []
        http_ports = []
        for index, address in enumerate(INSTANCE_ADDRESSES[:instances]):
            first = _free_block(passive_ports, [BALANCER, address])
            last = first + passive_ports - 1
            xferlog = os.path.join(self._tmp.name, f"xferlog{index + 1}")
            web = ("--http", "0", "--tls", "off") if http else ()
            server = Server("--max-clients", "64", "--passive", "--passive-address", BALANCER,
                            "--passive-ports", f"{first}-{last}", "--proxy-protocol", BALANCER,
                            "--instance", f"instance{index + 1}", "--xferlog", xferlog, *web,
                            *extra_args, root=root, bind=address)
            self.instances.append(server)
            self.ranges.append((first, last))
            self.xferlogs.append(xferlog)
            if http:
                line = server.wait_for_line(r"^Uploads over HTTP - port \d+")
                http_ports.append(int(line.rsplit(" ", 1)[1]))
        self.port = _free_block(1, [BALANCER])
        servers = "\n".join(
            f"    server instance{i + 1} {s.host}:{s.port} send-proxy-v2 source {BALANCER}"
            for i, s in enumerate(self.instances))
        passive = ""
        if http:
            self.http_port = _free_block(1, [BALANCER])
            passive += HTTP.format(balancer=BALANCER, port=self.http_port, servers="\n".join(
                f"    server web{i + 1} {s.host}:{p} send-proxy-v2 source {BALANCER}"
                for i, (s, p) in enumerate(zip(self.instances, http_ports))))
        passive += "".join(
            PASSIVE.format(name=f"instance{i + 1}", address=s.host, balancer=BALANCER,
                           first=first, last=last)
            for i, (s, (first, last)) in enumerate(zip(self.instances, self.ranges)))
        self.config = CONFIG.format(balancer=BALANCER, port=self.port, servers=servers,
                                    passive=passive)
        path = os.path.join(self._tmp.name, "haproxy.cfg")
        with open(path, "w") as out:
            out.write(self.config)
        self.proc = subprocess.Popen(["haproxy", "-db", "-f", path], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._wait_listening()

    def _wait_listening(self):
        deadline = time.monotonic() + TIMEOUT
        while True:
            if self.proc.poll() is not None:
                raise AssertionError("haproxy ended: " + self.proc.stderr.read().decode())
            try:
                socket.create_connection((BALANCER, self.ranges[-1][1]), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise AssertionError("haproxy never listened")
                time.sleep(0.05)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        for server in self.instances:
            server.close()
        self._tmp.cleanup()
