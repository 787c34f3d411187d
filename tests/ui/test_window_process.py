# SPDX-License-Identifier: Apache-2.0
"""The built program with its window: refusing to start without a display, options in the window,
and a clean end on the system's stop requests.

The program under test is named by the KESTRUNEFTP environment variable (set by CTest), and the
same window with its switch turned on at start by KESTRUNE_WINDOW_SWITCHED_ON.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import DataPort  # noqa: E402  (importable through the path above)

BINARY = os.environ.get("KESTRUNEFTP", "build/Debug/bin/kestruneftp")
SWITCHED_ON = os.environ.get("KESTRUNE_WINDOW_SWITCHED_ON", "build/Debug/tests/ui/window_switched_on")
TIMEOUT = 20


# The window keeps the operator's settings; these tests start from none, whatever this account has.
NO_SETTINGS = tempfile.TemporaryDirectory(prefix="kes-settings-")


def environment(**extra):
    """This process's environment without any display and with no stored settings, plus extra."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env["XDG_CONFIG_HOME"] = NO_SETTINGS.name
    env.update(extra)
    return env


def wait_until(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not (found := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)
    return found


def open_files(pid):
    """What process pid's descriptors name: paths, and "socket:[inode]" for sockets (Linux)."""
    fd_folder = f"/proc/{pid}/fd"
    names = set()
    for fd in os.listdir(fd_folder):
        try:
            names.add(os.readlink(os.path.join(fd_folder, fd)))
        except OSError:
            pass  # closed meanwhile
    return names


def listening_port(pid):
    """The TCP port process pid listens on, or None: its sockets matched against the kernel's
    table of listeners."""
    sockets = open_files(pid)
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            for row in list(rows)[1:]:
                fields = row.split()
                if fields[3] == "0A" and f"socket:[{fields[9]}]" in sockets:  # 0A: listening
                    return int(fields[1].rsplit(":", 1)[1], 16)
    return None


class WindowProcessTest(unittest.TestCase):
    def test_no_display_says_so_in_one_line_and_fails(self):
        with tempfile.TemporaryDirectory() as root:
            done = subprocess.run([BINARY, "--root", root, "--log", os.path.join(root, "log.txt")],
                                  env=environment(), stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=TIMEOUT)
        self.assertNotEqual(done.returncode, 0)
        self.assertGreater(done.returncode, 0, "ended by a signal, not an exit")
        self.assertEqual(done.stdout, "")
        lines = done.stderr.splitlines()
        self.assertEqual(len(lines), 1, done.stderr)
        self.assertIn("display", lines[0])
        self.assertIn("--headless", lines[0])

    def test_help_needs_no_display(self):
        done = subprocess.run([BINARY, "--help"], env=environment(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("--headless", done.stdout)

    def test_window_takes_the_options(self):
        """Offscreen, the window starts with --log's file and keeps running."""
        with tempfile.TemporaryDirectory() as root:
            log = os.path.join(root, "window-log.txt")
            proc = subprocess.Popen([BINARY, "--bind", "127.0.0.1", "--port", "0", "--root", root,
                                     "--log", log],
                                    env=environment(QT_QPA_PLATFORM="offscreen"),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
            try:
                wait_until(lambda: os.path.exists(log) or proc.poll() is not None, "the command log")
                self.assertIsNone(proc.poll(), "the window ended by itself")
            finally:
                proc.kill()
                proc.communicate(timeout=TIMEOUT)


    def test_window_reads_its_settings_and_leaves_out_a_stale_one(self):
        """A setting kept by an earlier run applies; a folder since removed is left out with a word."""
        with tempfile.TemporaryDirectory() as top:
            config = os.path.join(top, "config")
            os.makedirs(os.path.join(config, "KestruneFTP"))
            stored_log = os.path.join(top, "stored-log.txt")
            with open(os.path.join(config, "KestruneFTP", "kestruneftp.conf"), "w") as out:
                out.write(f"[General]\nlog={stored_log}\nroot=/no/such/folder\n")
            proc = subprocess.Popen([BINARY, "--bind", "127.0.0.1", "--port", "0", "--root", top],
                                    env=environment(QT_QPA_PLATFORM="offscreen",
                                                    XDG_CONFIG_HOME=config),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
            try:
                wait_until(lambda: os.path.exists(stored_log) or proc.poll() is not None,
                           "the stored command log")
                self.assertIsNone(proc.poll(), "the window ended by itself")
            finally:
                proc.kill()
                output = proc.communicate(timeout=TIMEOUT)[0]
            # A stored folder that has gone away is left out with a word, not fatal.
            self.assertIn("a stored setting is left out", output)


class StopRequests(unittest.TestCase):
    """A stop request from the system ends a serving window as Exit does, mid-upload too."""

    def test_each_ends_the_window_with_status_0_and_keeps_the_upload_only_for_resuming(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                self.stop_mid_upload(signum)

    def stop_mid_upload(self, signum):
        top = tempfile.TemporaryDirectory(prefix="kes-window-")
        self.addCleanup(top.cleanup)
        root = os.path.join(top.name, "root")
        os.mkdir(root)
        proc = subprocess.Popen([SWITCHED_ON, "--bind", "127.0.0.1", "--port", "0", "--root", root,
                                 "--log", os.path.join(top.name, "log.txt")],
                                env=environment(QT_QPA_PLATFORM="offscreen"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        try:
            port = wait_until(lambda: proc.poll() is None and listening_port(proc.pid),
                              "the window to listen")
            control = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
            self.addCleanup(control.close)
            reader = control.makefile("rb")
            self.addCleanup(reader.close)
            data = DataPort()
            self.addCleanup(data.close)
            for line, reply in ((None, b"220 "), (b"USER bob", b"331 "), (b"PASS x", b"230 "),
                                (data.line.strip(), b"200 "), (b"STOR unfinished.bin", b"150 ")):
                if line:
                    control.sendall(line + b"\r\n")
                self.assertTrue(reader.readline().startswith(reply), line)
            upload = data.accept()
            self.addCleanup(upload.close)
            upload.sendall(b"x" * 100000)
            # The file being written may have no name until it is complete: look for it open.
            wait_until(lambda: any(name.startswith(root + os.sep) for name in open_files(proc.pid)),
                       "the upload's file to be open")

            proc.send_signal(signum)
            self.assertEqual(proc.wait(timeout=TIMEOUT), 0, proc.stdout.read())
            # What arrived, if anything, waits in the partial file, never under the upload's own name.
            self.assertIn(os.listdir(root), ([], [".unfinished.bin.part"]))
            for name in os.listdir(root):
                with open(os.path.join(root, name), "rb") as kept:
                    self.assertEqual(kept.read().strip(b"x"), b"")
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.communicate(timeout=TIMEOUT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
