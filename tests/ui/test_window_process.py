"""The built program with its window: refusing to start without a display, options in the window.

The program under test is named by the KESTRUNEFTP environment variable (set by CTest).
"""
import os
import signal
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ.get("KESTRUNEFTP", "build/Debug/bin/kestruneftp")
TIMEOUT = 20


def environment(**extra):
    """This process's environment without any display, plus extra."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(extra)
    return env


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
        """Offscreen, the window starts with --log's file and ends on SIGTERM."""
        with tempfile.TemporaryDirectory() as root:
            log = os.path.join(root, "window-log.txt")
            proc = subprocess.Popen([BINARY, "--port", "0", "--root", root, "--log", log],
                                    env=environment(QT_QPA_PLATFORM="offscreen"),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
            try:
                deadline = time.monotonic() + TIMEOUT
                while not os.path.exists(log) and proc.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "no command log appeared")
                    time.sleep(0.05)
                self.assertIsNone(proc.poll(), "the window ended by itself")
            finally:
                if proc.poll() is None:
                    proc.send_signal(signal.SIGTERM)
                proc.communicate(timeout=TIMEOUT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
