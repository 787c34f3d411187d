# SPDX-License-Identifier: Apache-2.0
"""Thousands of idle clients at once: each server is started for 10,000 clients, that many control
connections log in and stay, from several loopback addresses, and then one more client runs a full
short session. Measures the time to get them all in, the server's memory in total and per session
(the proportional set size of its whole process tree, so pages a forking server shares between
its processes count once), and the last client's latency.

Run on its own (`bench/idle_clients.py --binary build/Release/bin/kestruneftp`) or as the "idle"
part of bench/bench.py.
"""
import argparse
import io
import os
import resource
import selectors
import socket
import statistics
import sys
import tempfile
import time

import servers

# Connections on their way in at once: enough to keep every server busy, few enough that no
# server's listen queue overflows into a SYN retransmission a second later.
IN_FLIGHT = 64
# Connections from one loopback address: well inside one address's ephemeral port range.
PER_ADDRESS = 1000
PAYLOAD = bytes(range(256)) * 4  # 1 KiB
LAST_SESSIONS = 9
SPARE = 16


class Figures:
    """One server's row: seconds to log every client in, PSS in KiB before and with them all,
    the last client's session latencies in seconds, and the descriptor limit the server ran with."""

    def __init__(self, name, clients):
        self.name, self.clients = name, clients
        self.login_seconds = 0.0
        self.idle_kib = self.full_kib = 0
        self.processes = 0
        self.latencies = []
        self.failed = 0
        self.first_error = ""
        self.descriptor_limit = ""

    @property
    def per_session_kib(self):
        return (self.full_kib - self.idle_kib) / max(1, self.clients - self.failed)

    @property
    def latency_ms(self):
        return statistics.median(self.latencies) * 1000 if self.latencies else None


def _tree(root):
    """Every process descended from root: one pass over /proc, however many there are."""
    children = {}
    for pid, parent in servers._children_table().items():
        children.setdefault(parent, []).append(pid)
    tree, frontier = [root], [root]
    while frontier:
        for child in children.get(frontier.pop(), []):
            tree.append(child)
            frontier.append(child)
    return tree


def tree_pss_kib(server):
    """(proportional set size of every process of the server, in KiB; how many processes). Its
    control group when it has one: a forking server's sessions need not stay its children."""
    total = 0
    pids = server.cpu.pids(server.pid) if server.cpu.cgroup else _tree(server.pid)
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total, len(pids)


def descriptor_limit(pid):
    try:
        with open(f"/proc/{pid}/limits") as f:
            for line in f:
                if line.startswith("Max open files"):
                    return line.split()[3]
    except OSError:
        pass
    return "?"


class _Client:
    """One control connection making its way to a logged-in state, without blocking."""

    def __init__(self, sock, user, password):
        self.sock, self.buffer = sock, b""
        self.steps = [None, f"USER {user}\r\n".encode(), f"PASS {password}\r\n".encode()]
        self.done = False
        self.error = ""

    def replies(self, data):
        """Whole replies in data (after what came before), as their codes; a multi-line reply
        counts once, at its last line."""
        self.buffer += data
        codes = []
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            if len(line) >= 4 and line[:3].isdigit() and line[3:4] == b" ":
                codes.append(line[:3].decode())
        return codes


def log_in_all(server, count, addresses, timeout):
    """count control connections to server, each logged in and left open: returns (the sockets,
    seconds from the first connect to the last login, failures, the first failure)."""
    chooser = selectors.DefaultSelector()
    sockets, failed, first_error = [], 0, ""
    pending = 0
    started = time.monotonic()
    deadline = started + timeout
    next_index = 0

    def begin(index):
        sock = socket.socket()
        sock.bind((addresses[index // PER_ADDRESS % len(addresses)], 0))
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", server.port))
        client = _Client(sock, server.user, server.password)
        chooser.register(sock, selectors.EVENT_READ, client)
        return client

    def fail(client, why):
        nonlocal failed, first_error, pending
        chooser.unregister(client.sock)
        client.sock.close()
        failed += 1
        first_error = first_error or why
        pending -= 1

    while (next_index < count or pending) and time.monotonic() < deadline:
        while next_index < count and pending < IN_FLIGHT:
            begin(next_index)
            next_index += 1
            pending += 1
        for key, _ in chooser.select(timeout=1.0):
            client = key.data
            try:
                data = client.sock.recv(4096)
            except OSError as error:
                fail(client, f"{type(error).__name__}: {error}")
                continue
            if not data:
                fail(client, "closed by the server" + (f" after {client.buffer[:80]!r}" if client.buffer else ""))
                continue
            for code in client.replies(data):
                if code == "230":
                    client.done = True
                elif code in ("220", "331") and client.steps:
                    client.steps.pop(0)
                    if client.steps and (code == "331" or client.steps[0].startswith(b"USER")):
                        client.sock.sendall(client.steps[0])
                else:
                    fail(client, f"reply {code}")
                    break
            if client.done:
                chooser.unregister(client.sock)
                sockets.append(client.sock)
                pending -= 1
    for key in list(chooser.get_map().values()):
        fail(key.data, "no login before the deadline")
    failed += count - next_index
    chooser.close()
    return sockets, time.monotonic() - started, failed, first_error


def short_session(server, address, name):
    """connect, USER, PASS, TYPE I, PORT, STOR of 1 KiB, QUIT: returns its seconds."""
    from bench import OwnAddressFTP  # here: bench.py imports this module
    started = time.perf_counter()
    client = OwnAddressFTP(timeout=30, source_address=(address, 0))
    client.connect("127.0.0.1", server.port)
    client.set_pasv(False)
    client.login(server.user, server.password)
    client.storbinary(f"STOR {server.ftp_path(name)}", io.BytesIO(PAYLOAD))
    client.quit()
    seconds = time.perf_counter() - started
    with open(os.path.join(server.folder, name), "rb") as f:
        if f.read() != PAYLOAD:
            raise RuntimeError(f"{server.name} stored {name} with different bytes than were sent")
    return seconds


def loopback_addresses(count, tag):
    """Loopback addresses for count clients, PER_ADDRESS each; just 127.0.0.1 where the machine
    answers on no other."""
    wanted = [f"127.{100 + tag}.{i // 250}.{i % 250 + 1}" for i in range(-(-count // PER_ADDRESS) + 1)]
    try:
        with socket.socket() as probe:
            probe.bind((wanted[0], 0))
        return wanted
    except OSError:
        return ["127.0.0.1"]


def measure_one(server, count, tag, timeout):
    figures = Figures(server.name, count)
    figures.descriptor_limit = descriptor_limit(server.pid)
    addresses = loopback_addresses(count, tag)
    figures.idle_kib, _ = tree_pss_kib(server)
    sockets, figures.login_seconds, figures.failed, figures.first_error = log_in_all(
        server, count, addresses[:-1] if len(addresses) > 1 else addresses, timeout)
    try:
        time.sleep(1)  # the server's own after-login work, such as a forked session's exec, settles
        figures.full_kib, figures.processes = tree_pss_kib(server)
        for i in range(LAST_SESSIONS):
            figures.latencies.append(short_session(server, addresses[-1], f"idle-last{tag}-{i}.bin"))
    finally:
        for sock in sockets:
            sock.close()
    return figures


class IdleKestrune(servers.Kestrune):
    max_clients = 10_000


class IdleDaemon(servers.KestruneDaemon):
    max_clients = 10_000


class IdleVsftpd(servers.Vsftpd):
    max_clients = 10_000


class IdlePyftpdlib(servers.Pyftpdlib):
    """pyftpdlib's own command line caps clients at 512; this starts it for as many as asked, and,
    as it does not raise its descriptor limit itself, with the hard limit."""
    max_clients = 10_000

    def start(self):
        self.port = servers.free_port()
        script = (
            "import resource, sys\n"
            "from pyftpdlib.authorizers import DummyAuthorizer\n"
            "from pyftpdlib.handlers import FTPHandler\n"
            "from pyftpdlib.servers import FTPServer\n"
            "hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]\n"
            "resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))\n"
            "users = DummyAuthorizer()\n"
            "users.add_anonymous(sys.argv[1], perm='elradfmwMT')\n"
            "FTPHandler.authorizer = users\n"
            "server = FTPServer(('127.0.0.1', int(sys.argv[2])), FTPHandler)\n"
            "server.max_cons, server.max_cons_per_ip = int(sys.argv[3]), 0\n"
            "server.serve_forever()\n")
        self._launch(["/usr/bin/python3", "-c", script, self.folder, str(self.port),
                      str(self.max_clients)])


def make_servers(run_dir, binary, tls_pair):
    return [IdleKestrune(os.path.join(run_dir, "idle-kestrune"), binary, tls_pair),
            IdleDaemon(os.path.join(run_dir, "idle-kestruneftpd"), binary, tls_pair),
            IdleVsftpd(os.path.join(run_dir, "idle-vsftpd"), tls_pair),
            IdlePyftpdlib(os.path.join(run_dir, "idle-pyftpdlib"))]


def measure(run_dir, binary, tls_pair, count, note=print):
    """Each server in turn, alone on the machine: returns their Figures."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    out = []
    for tag, server in enumerate(make_servers(run_dir, binary, tls_pair)):
        # Room for the last client beside the idle ones, whose session before may still be on
        # its way out when the next begins (a forking server counts it until it has reaped it).
        server.max_clients = count + SPARE
        # The servers start with the usual soft limit, so that the row shows whether each raises
        # its own; the clients here need one descriptor each.
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))
        try:
            server.start()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        try:
            figures = measure_one(server, count, tag, timeout=max(120, count / 10))
        finally:
            server.stop()
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        out.append(figures)
        note(f"idle     {figures.name:<22} {count - figures.failed} logged in in "
             f"{figures.login_seconds:5.1f} s, {figures.full_kib / 1024:7.1f} MB "
             f"({figures.per_session_kib:5.1f} KiB a session, {figures.processes} processes), "
             f"last client {figures.latency_ms:6.1f} ms"
             + (f", {figures.failed} failed, first: {figures.first_error}" if figures.failed else ""))
    return out


def markdown(rows, count):
    if not rows:
        return ""
    lines = ["", f"## {count:,} idle clients at once", "",
             f"Each server alone, configured for {count + SPARE:,} clients (KestruneFTP `--max-clients "
             f"{count + SPARE}`, vsftpd `max_clients` and `max_per_ip`, pyftpdlib `max_cons` with no cap "
             f"per address) and started with a soft descriptor limit of 1024, which KestruneFTP and "
             f"vsftpd raise themselves and pyftpdlib's launcher raises for it. {count:,} control "
             f"connections from {-(-count // PER_ADDRESS)} loopback addresses ({IN_FLIGHT} on "
             f"their way in at once) log in and stay idle; then one more client, from an address "
             f"of its own, runs {LAST_SESSIONS} short sessions (connect, USER, PASS, TYPE I, PORT, "
             f"STOR of 1 KiB, QUIT) one after another. Memory is the proportional set size (PSS, "
             f"smaps_rollup) of the server's whole process tree, so pages a forking server shares "
             f"count once; per session is the growth over the idle server divided by the clients.",
             "",
             "| | descriptor limit | time to log all in, s | memory with all, MB | per session, KiB "
             "| processes | last client's session, ms (median) | failed |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for f in rows:
        lines.append(f"| {f.name} | {f.descriptor_limit} | {f.login_seconds:.1f} | "
                     f"{f.full_kib / 1024:.1f} | {f.per_session_kib:.1f} | {f.processes} | "
                     f"{f.latency_ms:.1f} | {f.failed} |")
    ours = next((f for f in rows if f.name == "KestruneFTP"), None)
    peers = [f for f in rows if f.name in ("vsftpd", "pyftpdlib")]
    if ours and peers:
        memory = all(ours.per_session_kib < p.per_session_kib for p in peers)
        latency = all(ours.latency_ms < p.latency_ms for p in peers)
        lines += ["", "- Memory per session below every peer's: " + ("**met**" if memory else "**missed**")
                  + ": " + ", ".join(f"{p.per_session_kib / ours.per_session_kib:.1f}× {p.name}'s"
                                     for p in peers) + " lower.",
                  "- The last client's session faster than every peer's: "
                  + ("**met**" if latency else "**missed**") + ": "
                  + ", ".join(f"{p.latency_ms / ours.latency_ms:.2f}× {p.name}'s" for p in peers) + "."]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=os.path.join(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), "build", "Release", "bin", "kestruneftp"))
    parser.add_argument("--clients", type=int, default=10_000)
    parser.add_argument("--only", action="append", help="a server's name (may be repeated)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench: vsftpd needs root (to change root); run as root")
    work = os.path.join(os.path.dirname(os.path.abspath(__file__)), "work")
    os.makedirs(work, exist_ok=True)
    run_dir = tempfile.mkdtemp(prefix="idle-", dir=work)
    os.chmod(run_dir, 0o755)
    tls_pair = servers.make_tls_pair(run_dir)
    if args.only:
        global make_servers
        every = make_servers
        make_servers = lambda *a: [s for s in every(*a) if s.name in args.only]  # noqa: E731
    try:
        rows = measure(run_dir, args.binary, tls_pair, args.clients,
                       note=lambda text: print(text, file=sys.stderr, flush=True))
    finally:
        import shutil
        shutil.rmtree(run_dir, ignore_errors=True)
    print(markdown(rows, args.clients))


if __name__ == "__main__":
    main()
