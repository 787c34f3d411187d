#!/usr/bin/python3
"""The server's own CPU time for each GiB it receives: user + system seconds of the server process
(all its threads) while curl uploads a file of random bytes in active mode, median of rounds.

The server runs in a cpuacct cgroup of its own where the system lets us make one (nanosecond
counts); otherwise its /proc/PID/stat utime + stime (clock ticks) are read before and after each
upload. --binary given more than once compares builds, and --vsftpd adds vsftpd: each round then
uploads to every server in turn, so that the machine's load falls on all of them alike. With
--perf FILE the last round of each server is recorded by perf (cpu-clock, call graphs) into
FILE.<server's name>.

    bench/cpu_probe.py [--binary build/Release/bin/kestruneftp] [--rounds 3] [--mib 1024]
"""
import argparse
import os
import pwd
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CGROUP_ROOT = "/sys/fs/cgroup/cpuacct"
TICK = os.sysconf("SC_CLK_TCK")
HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_greeting(port, proc, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as probe:
                if probe.makefile("rb").readline().startswith(b"220"):
                    return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"no FTP greeting on port {port}")


class CpuMeter:
    """User + system CPU seconds of one process tree: a cgroup's when possible, else /proc's."""

    def __init__(self, pid):
        self.pid = pid
        self.group = None
        path = os.path.join(CGROUP_ROOT, f"kestrune-cpu-probe-{os.getpid()}-{pid}")
        try:
            os.mkdir(path)
            with open(os.path.join(path, "cgroup.procs"), "w") as f:
                f.write(str(pid))
            self.group = path
        except OSError:
            if os.path.isdir(path):
                os.rmdir(path)

    @property
    def source(self):
        return "cgroup cpuacct" if self.group else "/proc/PID/stat"

    def seconds(self):
        if self.group:
            with open(os.path.join(self.group, "cpuacct.usage")) as f:
                return int(f.read()) / 1e9
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime

    def close(self):
        if self.group:
            # The server has stopped; an empty group can go.
            for _ in range(50):
                try:
                    os.rmdir(self.group)
                    return
                except OSError:
                    time.sleep(0.1)


class Server:
    user = password = ""
    remote_dir = ""

    def __init__(self, workdir):
        self.workdir = workdir
        self.proc = None
        self.port = None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


class Kestrune(Server):
    name = "KestruneFTP"
    user = password = "bench"

    def __init__(self, workdir, binary):
        super().__init__(workdir)
        self.binary = binary
        self.folder = os.path.join(workdir, "root")
        os.makedirs(self.folder, exist_ok=True)

    def start(self):
        log = open(os.path.join(self.workdir, "server.log"), "w")
        self.proc = subprocess.Popen([self.binary, "--headless", "--bind", "127.0.0.1", "--port", "0",
                                      "--root", self.folder,
                                      "--log", os.path.join(self.workdir, "commands.log")],
                                     stdout=subprocess.PIPE, stderr=log, text=True,
                                     start_new_session=True)
        for line in self.proc.stdout:
            if line.startswith("Listening on port "):
                self.port = int(line.split()[3].rstrip(","))
                break
        else:
            raise RuntimeError(f"{self.binary} did not start")
        # Whatever else it prints must not fill the pipe and stop it.
        self.drain = subprocess.Popen(["cat"], stdin=self.proc.stdout, stdout=subprocess.DEVNULL)
        wait_for_greeting(self.port, self.proc)


class Vsftpd(Server):
    name = "vsftpd"
    user, password = "anonymous", "probe@example.com"
    remote_dir = "up/"

    def start(self):
        ftp = pwd.getpwnam("ftp")
        root, empty = os.path.join(self.workdir, "vroot"), os.path.join(self.workdir, "empty")
        self.folder = os.path.join(root, "up")
        for path in (root, empty, self.folder):
            os.makedirs(path, exist_ok=True)
        os.chown(self.folder, ftp.pw_uid, ftp.pw_gid)
        self.port = free_port()
        conf = os.path.join(self.workdir, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={self.port}",
                "background=NO", "anonymous_enable=YES", "local_enable=NO", "write_enable=YES",
                "anon_upload_enable=YES", f"anon_root={root}", f"secure_chroot_dir={empty}",
                "connect_from_port_20=NO", "seccomp_sandbox=NO", "isolate_network=NO",
                "xferlog_enable=NO", "anon_umask=022", ""]))
        os.chmod(conf, 0o600)
        log = open(os.path.join(self.workdir, "vsftpd.log"), "w")
        self.proc = subprocess.Popen(["vsftpd", conf], stdin=log, stdout=log, stderr=log,
                                     start_new_session=True)
        wait_for_greeting(self.port, self.proc)


def make_source(path, mib):
    if os.path.exists(path) and os.path.getsize(path) == mib << 20:
        return
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))


def upload(server, source, name):
    subprocess.run(["curl", "--disable", "-sS", "-T", source, "--ftp-port", "127.0.0.1",
                    "--user", f"{server.user}:{server.password}",
                    f"ftp://127.0.0.1:{server.port}/{server.remote_dir}{name}"], check=True)


def upload_round(server, meter, source, name, perf_out=None):
    """One upload: (CPU seconds per GiB, MiB/s)."""
    target = os.path.join(server.folder, name)
    gib = os.path.getsize(source) / (1 << 30)
    perf = None
    if perf_out:
        perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-g", "-p", str(server.proc.pid),
                                 "-o", perf_out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    before, started = meter.seconds(), time.monotonic()
    upload(server, source, name)
    elapsed, cpu = time.monotonic() - started, meter.seconds() - before
    if perf:
        perf.send_signal(signal.SIGINT)
        perf.wait()
    if os.path.getsize(target) != os.path.getsize(source):
        raise RuntimeError(f"{target}: {os.path.getsize(target)} bytes stored")
    os.remove(target)
    return cpu / gib, gib * 1024 / elapsed


def measure(servers, source, rounds, warmup, perf_out):
    """Each round uploads once to every server in turn, so that a change in the machine's load
    falls on all of them alike. Returns {name: ([s/GiB], [MiB/s])}."""
    meters = {}
    results = {server.name: ([], []) for server in servers}
    try:
        for server in servers:
            server.start()
            meters[server.name] = CpuMeter(server.proc.pid)
        for i in range(warmup + rounds):
            for server in servers:
                record = None
                if perf_out and i == warmup + rounds - 1:
                    record = perf_out + "." + re.sub(r"[^\w.-]+", "_", server.name)
                per_gib, speed = upload_round(server, meters[server.name], source, f"probe-{i}.bin", record)
                label = f"round {i - warmup + 1}" if i >= warmup else "warm-up"
                print(f"  {server.name} {label}: {per_gib:.3f} s/GiB, {speed:.0f} MiB/s", flush=True)
                if i >= warmup:
                    results[server.name][0].append(per_gib)
                    results[server.name][1].append(speed)
    finally:
        for server in servers:
            server.stop()
        for meter in meters.values():
            meter.close()
    return results, next(iter(meters.values())).source if meters else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", action="append",
                        help="a kestruneftp to measure; give it again to compare builds round by round "
                             "(default: build/Release/bin/kestruneftp)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=1, help="rounds run first and not counted")
    parser.add_argument("--mib", type=int, default=1024, help="size of the uploaded file")
    parser.add_argument("--workdir", help="kept afterwards (default: a temporary folder)")
    parser.add_argument("--source", help="the file to upload (default: random bytes made in workdir)")
    parser.add_argument("--vsftpd", action="store_true", help="measure vsftpd as well")
    parser.add_argument("--perf", metavar="FILE", help="record the last round with perf")
    args = parser.parse_args()

    workdir = args.workdir or tempfile.mkdtemp(prefix="kestrune-cpu-probe-")
    os.makedirs(workdir, exist_ok=True)
    os.chmod(workdir, 0o755)
    try:
        source = args.source or os.path.join(workdir, "source.bin")
        if not args.source:
            make_source(source, args.mib)
        binaries = args.binary or [os.path.join(HERE, "..", "build", "Release", "bin", "kestruneftp")]
        servers = []
        for i, binary in enumerate(binaries):
            server = Kestrune(os.path.join(workdir, f"kestrune-{i}"), os.path.abspath(binary))
            if len(binaries) > 1:
                server.name = f"KestruneFTP {binary}"
            servers.append(server)
        if args.vsftpd:
            servers.append(Vsftpd(os.path.join(workdir, "vsftpd")))
        for server in servers:
            os.makedirs(server.workdir, exist_ok=True)
        print("load before: %.2f %.2f %.2f" % os.getloadavg())
        results, how = measure(servers, source, args.rounds, args.warmup, args.perf)
        print("load after: %.2f %.2f %.2f" % os.getloadavg())
        for name, (per_gib, speeds) in results.items():
            spread = (max(per_gib) - min(per_gib)) / statistics.median(per_gib) * 100
            print(f"{name}: {statistics.median(per_gib):.3f} s/GiB CPU (median of {len(per_gib)}, "
                  f"lowest {min(per_gib):.3f}, spread {spread:.1f} %, {how}), "
                  f"{statistics.median(speeds):.0f} MiB/s")
    finally:
        if not args.workdir:
            shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
