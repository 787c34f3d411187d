# SPDX-License-Identifier: Apache-2.0
"""Failing disks under a running server: each fault gets its error reply and no earlier file is lost."""
import os
import shutil
import subprocess
import tempfile
import unittest

from kit import Control, Server, upload

EARLIER = b"the earlier copy, which must survive\n"


def mount_tmpfs(path, size):
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "kes-test", path],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stderr.strip()


def remount_read_only(path):
    subprocess.run(["mount", "-o", "remount,ro", path], check=True, capture_output=True)


def unmount(path):
    subprocess.run(["umount", "-l", path], capture_output=True)


class FaultTestCase(unittest.TestCase):
    """Faults come from small tmpfs mounts, which need root; where mounting is refused, the cases
    that need one are skipped with the reason."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="kes-faults-")
        self.addCleanup(tmp.cleanup)
        self.top = tmp.name

    def mounted(self, name, size):
        """A fresh tmpfs of size bytes at top/name, or the test is skipped."""
        path = os.path.join(self.top, name)
        os.makedirs(path)
        ok, why = mount_tmpfs(path, size)
        if not ok:
            self.skipTest(f"cannot mount a tmpfs here (needs root and mount rights): {why}")
        self.addCleanup(unmount, path)
        return path

    def start(self, root, *args):
        server = Server(*args, root=root)
        self.addCleanup(server.close)
        ctl = Control(server)
        self.addCleanup(ctl.close)
        return server, ctl

    def put(self, path, content=EARLIER):
        with open(path, "wb") as f:
            f.write(content)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()


class FullDisk(FaultTestCase):
    def test_a_disk_that_fills_up_mid_upload(self):
        root = self.mounted("root", 1 << 20)
        self.put(os.path.join(root, "keep.bin"))
        # With no free space to keep, the disk itself runs out, as when another program fills it.
        server, ctl = self.start(root, "--min-free-space", "0")
        replies = upload(ctl, "keep.bin", os.urandom(4 << 20))
        # A full disk is worth retrying later: 452, as for the operator's own free-space limit.
        self.assertEqual(replies, ["150 Prepare to upload...", "452 Insufficient storage space."])
        server.wait_for_line(r"^Errore - 452 Insufficient storage space\.$")
        self.assertEqual(self.read(os.path.join(root, "keep.bin")), EARLIER)
        self.assertEqual(os.listdir(root), ["keep.bin"], "the partial upload was left behind")
        # The space the failed upload took is free again.
        self.assertEqual(upload(ctl, "small.bin", b"s" * 1000)[-1], "226 Completed...")
        self.assertEqual(self.read(os.path.join(root, "small.bin")), b"s" * 1000)

    def test_an_upload_stops_at_the_free_space_to_keep(self):
        root = self.mounted("root", 16 << 20)
        self.put(os.path.join(root, "keep.bin"))
        server, ctl = self.start(root, "--min-free-space", "8M")
        replies = upload(ctl, "keep.bin", os.urandom(12 << 20))
        self.assertEqual(replies, ["150 Prepare to upload...", "452 Insufficient storage space."])
        self.assertEqual(self.read(os.path.join(root, "keep.bin")), EARLIER)
        self.assertEqual(os.listdir(root), ["keep.bin"], "the refused upload was left behind")
        # What was refused is given back: an upload that fits goes through.
        self.assertEqual(upload(ctl, "small.bin", b"s" * (4 << 20))[-1], "226 Completed...")


class ReadOnlyRoot(FaultTestCase):
    def test_uploads_and_folders_are_refused_with_the_system_error(self):
        root = self.mounted("root", 1 << 20)
        self.put(os.path.join(root, "keep.bin"))
        os.mkdir(os.path.join(root, "photos"))
        remount_read_only(root)
        server, ctl = self.start(root)
        cases = [
            ("STOR over an earlier file", "STOR keep.bin", ["150 Prepare to upload...",
                                                           "501 Error: 30, Read-only file system"]),
            ("STOR of a new file", "STOR new.bin", ["150 Prepare to upload...",
                                                    "501 Error: 30, Read-only file system"]),
            ("MKD", "MKD new", ["501 Error: 30, Read-only file system"]),
            ("CWD still works", "CWD photos", ["250 set to Directory .../photos"]),
        ]
        for label, line, expected in cases:
            with self.subTest(label):
                word, _, name = line.partition(" ")
                replies = upload(ctl, name, b"new content") if word == "STOR" else [ctl.cmd(line)]
                self.assertEqual(replies, expected)
        server.wait_for_line(r"^Errore - 30, Read-only file system$")
        self.assertEqual(self.read(os.path.join(root, "keep.bin")), EARLIER)
        self.assertEqual(sorted(os.listdir(root)), ["keep.bin", "photos"])


class FolderDeletedUnderTheClient(FaultTestCase):
    CASES = [
        ("STOR sends the client back to the root", "STOR a.txt", ["501 Error: 76, Path not found"], "/"),
        ("LIST", "LIST", ["501 Error: 76, Path not found"], "/gone"),
        ("MKD", "MKD x", ["501 Error: 76, Path not found"], "/gone"),
        ("CWD to a folder inside", "CWD x", ["501 Error: 76, Path not found"], "/gone"),
        ("CWD .. climbs out", "CWD ..", ["250 set to Directory .../"], "/"),
    ]

    def test_each_command_in_the_deleted_folder(self):
        root = os.path.join(self.top, "root")
        os.makedirs(root)
        server, ctl = self.start(root)
        for label, line, expected, where in self.CASES:
            with self.subTest(label):
                ctl.cmd("CWD /")
                self.assertEqual(ctl.cmd("MKD gone"), '257 "/gone" Directory created...')
                self.assertTrue(ctl.cmd("CWD gone").startswith("250 set to Directory"))
                shutil.rmtree(os.path.join(root, "gone"))
                word, _, name = line.partition(" ")
                if word == "STOR":
                    replies = upload(ctl, name, b"data")
                else:
                    if word == "LIST":
                        ctl.cmd("PORT 127,0,0,1,4,1")  # never reached: the folder check comes first
                    replies = [ctl.cmd(line)]
                self.assertEqual(replies, expected)
                self.assertEqual(ctl.cmd("PWD"), f'257 "{where}" is current directory.')
        server.wait_for_line(r"^NON SEI NELLA ROOT DEL SERVER")
        self.assertEqual(os.listdir(root), [])


class CommandLogUnwritable(FaultTestCase):
    def test_lines_that_cannot_be_logged_are_refused_until_the_disk_has_room(self):
        root = os.path.join(self.top, "root")
        os.makedirs(root)
        logs = self.mounted("logs", 64 << 10)
        log = os.path.join(logs, "kesftplog.txt")
        server, ctl = self.start(root, "--log", log)
        # Bring the log to 3 bytes short of a page, so the next line is cut off part-way.
        pad = 4096 - 3 - (len(self.read(log)) + len("SITE \r\n")) % 4096
        self.assertEqual(ctl.cmd("SITE " + "x" * pad), "200 Ok...")
        filler = os.open(os.path.join(logs, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"f" * 4096):
                pass
        except OSError:
            pass  # the disk is full
        finally:
            os.close(filler)
        before = self.read(log)
        for line in ("SYST", "MKD unlogged", "QUIT"):
            with self.subTest(line):
                self.assertEqual(ctl.cmd(line), "501 Error: 28, No space left on device")
        server.wait_for_line(r"^Error - 28, No space left on device$")
        self.assertEqual(self.read(log), before, "a refused line reached the log, whole or in part")
        self.assertEqual(os.listdir(root), [], "a line that was not logged was run")
        os.remove(os.path.join(logs, "filler"))
        self.assertTrue(ctl.cmd("SYST").startswith("215 "))
        self.assertEqual(self.read(log), before + b"SYST\r\n")


if __name__ == "__main__":
    unittest.main()
