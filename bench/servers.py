# SPDX-License-Identifier: Apache-2.0
"""Starting and stopping the servers under test, each on its own loopback port with a throw-away
configuration and upload folder, and reading their memory use and CPU time.

Every process is started in a session of its own, so stopping it also stops whatever it forked.
Where the machine lets us, each server also runs in a cpuacct control group of its own, which
counts the CPU time of every process the server forks, the exited ones included.
"""
import os
import pwd
import re
import signal
import socket
import subprocess
import threading
import time

START_TIMEOUT = 15
CPUACCT = "/sys/fs/cgroup/cpuacct"
# Every server is configured for this many clients at once, from one address or from several.
MAX_CLIENTS = 64


def make_tls_pair(folder):
    """One self-signed ECDSA P-256 certificate and key, the kind KestruneFTP makes for itself, for
    every server that takes part in the TLS upload: (certificate, key)."""
    certificate, key = os.path.join(folder, "tls-cert.pem"), os.path.join(folder, "tls-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-subj", "/CN=127.0.0.1", "-days", "2", "-keyout", key, "-out", certificate],
                   check=True, capture_output=True)
    os.chmod(key, 0o600)
    return certificate, key


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _wait_for_greeting(port, proc, log, timeout=START_TIMEOUT):
    """Waits until the port answers with an FTP greeting; fails with the server's log otherwise."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            break
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as probe:
                if probe.makefile("rb").readline().startswith(b"220"):
                    return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"no FTP greeting on port {port} (exit status {proc.poll()}):\n{_tail(log)}")


def _wait_for_port(process, what, pattern):
    """Waits until the process's log has a line matching pattern, whose group 1 is the port."""
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        match = re.search(pattern, _tail(process.log, 50), re.M)
        if match:
            return int(match.group(1))
        if process.proc.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError(f"{what} did not start:\n{_tail(process.log)}")


def _tail(path, lines=20):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


class CpuMeter:
    """User+system CPU seconds of a server and of everything it forks.

    With a cpuacct control group of its own the count covers every process that ever ran in it;
    without one (no cgroup v1 cpuacct, or not writable) it falls back to /proc: the user, system
    and waited-for children's times of every process alive in the server's tree. That misses a
    forked child until its parent has reaped it (see settle()), and altogether one whose parent
    exits without reaping it, as a forking server's session helpers may.
    """

    def __init__(self, name):
        self.cgroup = None
        # The bench's own process id in the name keeps two runs at once (the tests run the quick
        # one) out of each other's groups.
        slug = re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")
        path = os.path.join(CPUACCT, f"kbench-{slug}-{os.getpid()}")
        try:
            if not os.path.exists(os.path.join(CPUACCT, "cpuacct.usage")):
                raise FileNotFoundError(CPUACCT)  # not a cpuacct hierarchy: make no folder there
            os.makedirs(path, exist_ok=True)
            with open(os.path.join(path, "cpuacct.usage")) as f:
                f.read()
            if not os.access(os.path.join(path, "cgroup.procs"), os.W_OK):
                raise PermissionError(path)
            self.cgroup = path
        except OSError:
            pass
        self.made = self.cgroup

    @property
    def method(self):
        return "cgroup" if self.cgroup else "proc"

    def wrap(self, argv):
        """The command that joins the control group and then becomes argv, so that the server and
        all it forks are counted from its first instruction."""
        if not self.cgroup:
            return argv
        return ["sh", "-c", 'echo $$ 2>/dev/null > "$0/cgroup.procs"; exec "$@"', self.cgroup, *argv]

    def check(self, root):
        """Falls back to /proc when the server could not join its group (a container may let
        us make the group but not move into it)."""
        if self.cgroup and root not in self._cgroup_pids():
            self.cgroup = None

    def _cgroup_pids(self):
        try:
            with open(os.path.join(self.cgroup, "cgroup.procs")) as f:
                return {int(line) for line in f if line.strip()}
        except OSError:
            return set()

    def pids(self, root):
        return self._cgroup_pids() if self.cgroup else process_tree(root)

    def seconds(self, root):
        if self.cgroup:
            with open(os.path.join(self.cgroup, "cpuacct.usage")) as f:
                return int(f.read()) / 1e9
        ticks = 0
        for pid in process_tree(root):
            try:
                with open(f"/proc/{pid}/stat", "rb") as f:
                    stat = f.read()
            except OSError:
                continue
            fields = stat[stat.rfind(b")") + 2:].split()
            ticks += sum(int(v) for v in fields[11:15])  # utime, stime, cutime, cstime
        return ticks / os.sysconf("SC_CLK_TCK")

    def settle(self, root, idle, timeout=3.0):
        """Waits until the server is back to its idle number of processes, so that a forked
        session that is still exiting has its time counted."""
        deadline = time.monotonic() + timeout
        while len(self.pids(root)) > idle and time.monotonic() < deadline:
            time.sleep(0.01)

    def close(self):
        self.cgroup = self.made
        if not self.cgroup:
            return
        for _ in range(50):
            left = self._cgroup_pids()
            for pid in left:  # a session that left the server's process group
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                os.rmdir(self.cgroup)
                return
            except OSError:
                time.sleep(0.1)


class Process:
    """One started server process, its log, and its process tree."""

    def __init__(self, argv, log):
        self.log = log
        with open(log, "w") as out:
            # vsftpd writes its start-up errors to descriptor 0, so that goes to the log as well.
            self.proc = subprocess.Popen(argv, stdin=out, stdout=out, stderr=subprocess.STDOUT,
                                         start_new_session=True)

    @property
    def pid(self):
        return self.proc.pid

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=5)
            except ProcessLookupError:
                pass
        # Forked sessions may outlive their parent; they share its process group.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


class FtpServer:
    """Base for the servers under test.

    folder: where uploads land on this machine; ftp_dir: the same folder as the client names it;
    user/password: the login each client uses.
    """
    name = ""
    user, password = "anonymous", "bench@example.com"
    ftp_dir = "/"
    package = ""  # the Debian package it comes from, for its version
    max_clients = MAX_CLIENTS

    def __init__(self, workdir):
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        self.port = None
        self.process = None
        self.cpu = None
        self.idle_processes = 1

    def _process(self, argv, log):
        """Starts argv in the server's own CPU-counting group."""
        self.cpu = CpuMeter(self.name)
        process = Process(self.cpu.wrap(argv), log)
        self.process = process
        return process

    def ready(self):
        """Notes how many processes the idle server has, once the session that saw its greeting
        has gone."""
        self.cpu.check(self.pid)
        deadline = time.monotonic() + 2
        while len(self.cpu.pids(self.pid)) > 1 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.idle_processes = len(self.cpu.pids(self.pid))

    def cpu_seconds(self):
        return self.cpu.seconds(self.pid)

    def settle(self):
        self.cpu.settle(self.pid, self.idle_processes)

    def start(self):
        raise NotImplementedError

    def _folder(self, *parts, owner=None):
        path = os.path.join(self.workdir, *parts)
        os.makedirs(path, exist_ok=True)
        if owner:
            os.chown(path, owner.pw_uid, owner.pw_gid)
        return path

    def _launch(self, argv):
        """Starts the server on self.port and waits for its greeting."""
        self._process(argv, os.path.join(self.workdir, "server.log"))
        _wait_for_greeting(self.port, self.process.proc, self.process.log)
        self.ready()

    @property
    def pid(self):
        return self.process.pid

    def ftp_path(self, name):
        return name if self.ftp_dir == "/" else f"{self.ftp_dir}/{name}"

    def upload_command(self, source, name):
        """curl in active mode, as the benchmark uploads to every FTP server."""
        return ["curl", "--disable", "-sS", "-T", source, "--ftp-port", "127.0.0.1",
                "--user", f"{self.user}:{self.password}",
                f"ftp://127.0.0.1:{self.port}/{self.ftp_path(name).lstrip('/')}"]

    def stop(self):
        if self.process:
            self.process.stop()
        if self.cpu:
            self.cpu.close()

    def version(self):
        return _deb_version(self.package) if self.package else ""


class Kestrune(FtpServer):
    name = "KestruneFTP"
    user, password = "bench", "bench"
    wrapper = []
    mode = ["--headless"]

    def __init__(self, workdir, binary, tls_pair):
        super().__init__(workdir)
        self.binary = binary
        self.folder = self._folder("root")
        self.tls_pair = tls_pair

    def start(self):
        self._process([*self.wrapper, self.binary, *self.mode, "--bind", "127.0.0.1", "--port", "0",
                       "--max-clients", str(self.max_clients), "--root", self.folder,
                       "--log", os.path.join(self.workdir, "commands.log"),
                       "--tls-cert", self.tls_pair[0], "--tls-key", self.tls_pair[1],
                       "--tls-require-reuse", "off"],
                      os.path.join(self.workdir, "server.log"))
        self.port = _wait_for_port(self.process, self.binary, r"^Listening on port (\d+)")
        _wait_for_greeting(self.port, self.process.proc, self.process.log)
        self.ready()

    def version(self):
        out = subprocess.run([self.binary, "--version"], capture_output=True, text=True)
        return out.stdout.strip().split()[-1] if out.returncode == 0 and out.stdout.strip() else ""


class KestruneNoSync(Kestrune):
    """The same server with every fsync turned into a no-op, as none of the peers syncs a file
    before confirming it: shows what the durability of each stored file costs."""
    name = "KestruneFTP, no fsync"
    wrapper = ["eatmydata"]


class KestruneDaemon(Kestrune):
    """kestruneftpd, the same server built without the window: what a service runs."""
    name = "kestruneftpd"
    mode = []

    def __init__(self, workdir, window_binary, tls_pair):
        super().__init__(workdir, os.path.join(os.path.dirname(window_binary), "kestruneftpd"), tls_pair)


def _ftp_user():
    return pwd.getpwnam("ftp")


class Vsftpd(FtpServer):
    name = "vsftpd"
    ftp_dir = "/up"
    package = "vsftpd"

    def __init__(self, workdir, tls_pair):
        super().__init__(workdir)
        self.tls_pair = tls_pair
        # vsftpd refuses an anonymous root the anonymous user can write to: uploads go one deeper.
        self.root = self._folder("root")
        self.folder = self._folder("root", "up", owner=_ftp_user())
        self.empty = self._folder("empty")

    def start(self):
        self.port = free_port()
        conf = os.path.join(self.workdir, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={self.port}",
                "background=NO", "anonymous_enable=YES", "local_enable=NO", "write_enable=YES",
                "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
                f"anon_root={self.root}", f"secure_chroot_dir={self.empty}",
                "connect_from_port_20=NO", "seccomp_sandbox=NO", "isolate_network=NO",
                f"max_clients={self.max_clients}", f"max_per_ip={self.max_clients}",
                "xferlog_enable=NO", "dirmessage_enable=NO", "anon_umask=022",
                # TLS for the clients that ask, as KestruneFTP offers it; clear ones go on as before.
                # Session reuse is not asked for, since KestruneFTP cannot offer it.
                "ssl_enable=YES", "allow_anon_ssl=YES", "force_anon_logins_ssl=NO",
                "force_anon_data_ssl=NO", "require_ssl_reuse=NO", "ssl_ciphers=HIGH",
                f"rsa_cert_file={self.tls_pair[0]}", f"rsa_private_key_file={self.tls_pair[1]}", ""]))
        os.chmod(conf, 0o600)  # vsftpd wants its configuration owned by root and not shared
        self._launch(["vsftpd", conf])


class PureFtpd(FtpServer):
    name = "pure-ftpd"

    def __init__(self, workdir, binary):
        super().__init__(workdir)
        self.binary = binary
        self.folder = self._folder("home", owner=_ftp_user())
        self.home = _ftp_user().pw_dir

    def start(self):
        self.port = free_port()
        # Its anonymous root is always the home of the user "ftp": in a private mount namespace a
        # temporary folder is mounted over that home, so the system's own stays untouched.
        # -L raises the listing cap (2000 names by default) above the listing benchmark's folder.
        script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
        self._launch(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                      self.folder, self.home, self.binary, "-S", f"127.0.0.1,{self.port}",
                      "-e", "-M", "-H", "-4", "-L", "100000:5",
                      "-c", str(self.max_clients), "-C", str(self.max_clients)])


class Pyftpdlib(FtpServer):
    name = "pyftpdlib"
    package = "python3-pyftpdlib"

    def __init__(self, workdir):
        super().__init__(workdir)
        self.folder = self._folder("root")

    def start(self):
        # Its defaults already allow 512 clients at once and any number from one address.
        self.port = free_port()
        self._launch(["/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", str(self.port),
                      "-w", "-d", self.folder])


class LoopbackLimit(FtpServer):
    """Not an FTP server: curl's bytes over one loopback TCP connection straight into a file."""
    name = "loopback limit"
    mode = []

    def __init__(self, workdir, binary):
        super().__init__(workdir)
        self.binary = binary
        self.folder = self._folder("sink")

    def start(self):
        self._process([self.binary, *self.mode, self.folder], os.path.join(self.workdir, "sink.log"))
        self.port = _wait_for_port(self.process, "the loopback sink", r"^(\d+)$")
        self.ready()

    def upload_command(self, source, name):
        # One HTTP PUT, the least protocol curl uploads through; no "Expect: 100-continue" wait.
        return ["curl", "--disable", "-sS", "--fail", "-o", "/dev/null", "-H", "Expect:", "-T", source,
                f"http://127.0.0.1:{self.port}/{name}"]


class DurableLoopbackLimit(LoopbackLimit):
    """The same sink with each file's data on disk before it answers: the limit for a server that
    confirms a file only once it is durable."""
    name = "durable loopback limit"
    mode = ["--sync"]


class DurableLimitAtOnce(LoopbackLimit):
    """The durable sink taking every connection in a process of its own: many writers at once to
    the same disk, each syncing its file's data before it answers, the limit for many synced
    uploads together."""
    name = "durable limit, writers at once"
    mode = ["--at-once", "--sync"]


def _deb_version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return out.stdout.strip()


def _status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def _children_table():
    """pid -> parent pid for every process on the machine."""
    table = {}
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open(f"/proc/{entry.name}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and brackets: the fields follow its last ")".
        table[int(entry.name)] = int(stat[stat.rfind(b")") + 2:].split()[1])
    return table


def process_tree(root):
    parents = _children_table()
    tree, frontier = {root}, [root]
    while frontier:
        parent = frontier.pop()
        for pid, ppid in parents.items():
            if ppid == parent and pid not in tree:
                tree.add(pid)
                frontier.append(pid)
    return tree


class MemoryWatch:
    """Peak resident memory of a process and everything it forks, sampled while a transfer runs.

    Each sample adds up the peak resident size (VmHWM) of every process alive in the tree, so a
    forked session that peaks between two samples is still counted as long as it is alive at one.
    """

    def __init__(self, root, interval=0.05):
        self.root = root
        self.interval = interval
        self.peak_kib = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _sample(self):
        total = sum(_status_kib(pid, "VmHWM:") for pid in process_tree(self.root))
        self.peak_kib = max(self.peak_kib, total)

    def _run(self):
        while not self._stop.is_set():
            self._sample()
            self._stop.wait(self.interval)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._sample()
