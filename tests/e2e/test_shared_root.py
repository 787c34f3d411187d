# SPDX-License-Identifier: Apache-2.0
"""Two server processes serving one upload folder, as instances behind a load balancer do: their
partial files never collide, a claim in one is seen by the other, and no start's sweep removes a
partial file that the other is writing."""
import os
import tempfile
import time
import unittest

from harness import DataPort, Server, login_raw, wait_for_size


class SharedRoot(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="kes-shared-")
        self.addCleanup(tmp.cleanup)
        self.root = os.path.join(tmp.name, "root")
        os.makedirs(self.root)
        self.first = self.serve()

    def serve(self):
        server = Server(root=self.root)
        self.addCleanup(server.close)
        return server

    def start_upload(self, server, name, head, command=b"STOR"):
        """Logs in to server, starts an upload of name and sends head on its data connection,
        which stays open. Returns (control socket, reader, data connection)."""
        sock, reader = server.raw()
        login_raw(sock, reader)
        port = DataPort()
        self.addCleanup(port.close)
        sock.sendall(port.line)
        self.assertTrue(reader.readline().startswith(b"200 "))
        sock.sendall(command + b" " + name.encode() + b"\r\n")
        self.assertTrue(reader.readline().startswith(b"150 "))
        data = port.accept()
        self.addCleanup(data.close)
        data.sendall(head)
        return sock, reader, data

    def finish(self, reader, data, tail):
        data.sendall(tail)
        data.close()
        return reader.readline().decode().rstrip("\r\n")

    def files(self):
        return sorted(os.listdir(self.root))

    def test_sameNameFromBothProcesses_eachUploadStaysWholeAndTheOtherSeesTheClaim(self):
        second = self.serve()
        _, reader_a, data_a = self.start_upload(self.first, "a.bin", b"first, ")
        wait_for_size(os.path.join(self.root, ".a.bin.part"), 7)

        # Resuming the partial file the other process writes is refused at once, as within one.
        sock_b, reader_b = second.raw()
        login_raw(sock_b, reader_b)
        port = DataPort()
        self.addCleanup(port.close)
        sock_b.sendall(port.line)
        reader_b.readline()
        sock_b.sendall(b"REST 3\r\nSTOR a.bin\r\n")
        self.assertTrue(reader_b.readline().startswith(b"350 "))
        self.assertEqual(reader_b.readline(), b"450 Another client is uploading this file; try again later.\r\n")

        # A whole upload of the name meanwhile writes a file of its own and lands first.
        sock_b.sendall(b"STOR a.bin\r\n")
        self.assertTrue(reader_b.readline().startswith(b"150 "))
        with port.accept() as data_b:
            data_b.sendall(b"second, whole")
        self.assertEqual(reader_b.readline(), b"226 Completed...\r\n")
        with open(os.path.join(self.root, "a.bin"), "rb") as f:
            self.assertEqual(f.read(), b"second, whole")

        self.assertEqual(self.finish(reader_a, data_a, b"then the rest"), "226 Completed...")
        with open(os.path.join(self.root, "a.bin"), "rb") as f:
            self.assertEqual(f.read(), b"first, then the rest")
        self.assertEqual(self.files(), ["a.bin"])

    def test_aStartsSweep_leavesThePartialFileAnotherProcessWrites(self):
        _, reader, data = self.start_upload(self.first, "b.bin", b"x" * 1000)
        live = os.path.join(self.root, ".b.bin.part")
        wait_for_size(live, 1000)
        stale = os.path.join(self.root, ".stale.bin.part")
        with open(stale, "wb") as f:
            f.write(b"left by a crash")
        os.setxattr(stale, "user.kestrune.partial", b"1")  # as the server marks the files it makes
        week_ago = time.time() - 8 * 86400
        for path in (live, stale):
            os.utime(path, (week_ago, week_ago))

        second = self.serve()  # its start sweeps the shared folder
        second.wait_for_line(r"Partial file removed, untouched for 7 days - /\.stale\.bin\.part$")
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(live))
        self.assertFalse(any(".b.bin.part" in line for line in second.lines))

        self.assertEqual(self.finish(reader, data, b"y" * 24), "226 Completed...")
        with open(os.path.join(self.root, "b.bin"), "rb") as f:
            self.assertEqual(f.read(), b"x" * 1000 + b"y" * 24)
        self.assertEqual(self.files(), ["b.bin"])


if __name__ == "__main__":
    unittest.main()
