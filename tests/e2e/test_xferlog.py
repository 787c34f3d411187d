# SPDX-License-Identifier: Apache-2.0
"""End-to-end: the transfer log (--xferlog) read back by a parser written from the xferlog
format's published field list, for a finished and an interrupted upload."""
import datetime
import ftplib
import io
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Server, TIMEOUT, reset_and_close

# The published fields, in order; current-time takes five space-separated words.
FIELDS = ["current_time", "transfer_time", "remote_host", "file_size", "filename", "transfer_type",
          "special_action_flag", "direction", "access_mode", "username", "service_name",
          "authentication_method", "authenticated_user_id", "completion_status"]


def parse_xferlog_line(line):
    """One entry as a dict, or ValueError when the line breaks the format."""
    if not line.endswith("\n") or "\n" in line[:-1]:
        raise ValueError(f"not one line: {line!r}")
    words = line.split()
    if len(words) != 4 + len(FIELDS):
        raise ValueError(f"{len(words)} words, not {4 + len(FIELDS)}: {line!r}")
    entry = dict(zip(FIELDS, [" ".join(words[:5])] + words[5:]))
    entry["current_time"] = datetime.datetime.strptime(entry["current_time"], "%a %b %d %H:%M:%S %Y")
    for number in ("transfer_time", "file_size"):
        if not entry[number].isdigit():
            raise ValueError(f"{number} is not a number: {entry[number]!r}")
        entry[number] = int(entry[number])
    allowed = {"transfer_type": "ab", "direction": "oid", "access_mode": "arg",
               "authentication_method": "01", "completion_status": "ci"}
    for name, letters in allowed.items():
        if len(entry[name]) != 1 or entry[name] not in letters:
            raise ValueError(f"{name} is {entry[name]!r}, not one of {letters}")
    if not set(entry["special_action_flag"]) <= set("CUT_"):
        raise ValueError(f"special-action-flag is {entry['special_action_flag']!r}")
    return entry


class XferlogTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="kes-xferlog-")
        self.addCleanup(scratch.cleanup)
        self.path = os.path.join(scratch.name, "xferlog")
        with open(self.path, "w") as earlier:
            earlier.write("Sat Dec  5 10:00:00 2026 1 192.0.2.1 5 /old b _ i a x ftp 0 * c\n")
        self.server = Server("--xferlog", self.path)
        self.addCleanup(self.server.close)

    def entries(self, count):
        """The log's entries after the earlier run's line, once there are count of them."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            with open(self.path) as log:
                lines = log.readlines()
            if len(lines) >= count + 1 or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(lines[0], "Sat Dec  5 10:00:00 2026 1 192.0.2.1 5 /old b _ i a x ftp 0 * c\n",
                         "the log was emptied")
        self.assertEqual(len(lines), count + 1, lines)
        return [parse_xferlog_line(line) for line in lines[1:]]

    def test_finished_and_interrupted_uploads_each_have_one_line(self):
        before = datetime.datetime.now().replace(microsecond=0)
        content = bytes(range(256)) * 40
        with self.server.ftp() as client:
            client.mkd("my photos")
            client.storbinary("STOR my photos/a b.jpg", io.BytesIO(content))
            client.storlines("STOR notes.txt", io.BytesIO(b"one\r\ntwo\r\n"))
            conn = client.transfercmd("STOR cut.bin")
            self.server.wait_for_line("^Ricezione file - cut.bin$")
            conn.sendall(b"x" * 100000)
            reset_and_close(conn)
            client.getline()  # the error reply for the cut data connection
        finished, ascii_file, cut = self.entries(3)

        self.assertEqual(finished["filename"], "/my_photos/a_b.jpg")  # as the client names it
        self.assertEqual((finished["file_size"], finished["transfer_type"], finished["completion_status"]),
                         (len(content), "b", "c"))
        self.assertEqual(
            [finished[f] for f in ("remote_host", "direction", "access_mode", "username", "service_name",
                                   "authentication_method", "authenticated_user_id", "special_action_flag")],
            ["127.0.0.1", "i", "a", "bob", "ftp", "0", "*", "_"])
        self.assertGreaterEqual(finished["transfer_time"], 1)
        self.assertTrue(before <= finished["current_time"] <= datetime.datetime.now(), finished)

        self.assertEqual((ascii_file["transfer_type"], ascii_file["file_size"], ascii_file["completion_status"]),
                         ("a", len(b"one\r\ntwo\r\n"), "c"))  # bytes received
        self.assertEqual((cut["filename"], cut["completion_status"]), ("/cut.bin", "i"))
        self.assertLessEqual(cut["file_size"], 100000)  # a reset may drop what was not yet read

    def test_resumed_upload_counts_the_bytes_it_added(self):
        content = bytes(range(256)) * 2000
        with self.server.ftp() as client:
            conn = client.transfercmd("STOR big.bin")
            self.server.wait_for_line("^Ricezione file - big.bin$")
            conn.sendall(content[:100000])
            reset_and_close(conn)
            client.getline()
        with self.server.ftp() as client:
            kept = client.size("big.bin")
            client.storbinary("STOR big.bin", io.BytesIO(content[kept:]), rest=kept)
        cut, resumed = self.entries(2)
        self.assertEqual((cut["completion_status"], cut["file_size"]), ("i", kept))
        self.assertEqual((resumed["completion_status"], resumed["file_size"]), ("c", len(content) - kept))
        self.assertEqual(resumed["filename"], cut["filename"])

    def test_cut_upload_logs_the_bytes_its_part_file_holds(self):
        # The cut lands while the server is still moving what came before it into the file; the
        # sizes put it at different points of that work. The last case goes on from the part
        # file the one before it left, and counts only what it added.
        def abor(client, conn):
            self.assertEqual(client.abort(), "426 Connection closed; transfer aborted.")
            conn.close()
            self.assertEqual(client.getresp(), "226 Abort successful.")

        def reset(client, conn):
            reset_and_close(conn)
            client.getline()

        block = os.urandom(1 << 20)
        cases = [("a.bin", 3 << 20, abor, False), ("b.bin", (6 << 20) + 12345, abor, False),
                 ("c.bin", 2 << 20, reset, False), ("d.bin", 9 << 20, reset, False),
                 ("d.bin", (4 << 20) + 777, abor, True)]
        for count, (name, size, cut_by, resume) in enumerate(cases, 1):
            with self.subTest(name=name, size=size, cut=cut_by.__name__, resume=resume), \
                    self.server.ftp() as client:
                part = os.path.join(self.server.root, f".{name}.part")
                kept = os.path.getsize(part) if resume else 0
                if resume:
                    client.sendcmd(f"REST {kept}")
                conn = client.transfercmd(f"STOR {name}")
                self.server.wait_for_line(f"^Ricezione file - {name}$")
                for start in range(0, size, len(block)):
                    conn.sendall(block[:min(len(block), size - start)])
                cut_by(client, conn)
                cut = self.entries(count)[-1]
                self.assertEqual(cut["completion_status"], "i")
                self.assertEqual(cut["file_size"], os.path.getsize(part) - kept)

    def test_webalizer_reads_every_line_the_server_wrote(self):
        if not shutil.which("webalizer"):
            self.skipTest("webalizer is not installed")
        with self.server.ftp() as client:
            client.mkd("my photos")
            client.storbinary("STOR my photos/a b.jpg", io.BytesIO(b"j" * 3000))
            client.storbinary("STOR one.bin", io.BytesIO(b"1" * 100))
            conn = client.transfercmd("STOR cut.bin")
            self.server.wait_for_line("^Ricezione file - cut.bin$")
            conn.sendall(b"c" * 50000)
            reset_and_close(conn)
            client.getline()
            client.storlines("STOR notes.txt", io.BytesIO(b"one\r\n"))
        self.entries(4)
        report = tempfile.TemporaryDirectory(prefix="kes-webalizer-")
        self.addCleanup(report.cleanup)
        # No configuration file: the run reads only what this log holds, whatever the machine's.
        run = subprocess.run(["webalizer", "-F", "ftp", "-c", "/dev/null", "-n", "localhost",
                              "-o", report.name, self.path],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        # "N records (M bad, K ignored) in ..." names only the counts that are not zero.
        self.assertRegex(run.stdout, r"(?m)^5 records in ", run.stdout)
        with open(os.path.join(report.name, f"usage_{datetime.date.today():%Y%m}.html")) as page:
            urls = page.read()
        # Its list of URLs is the clients' paths (images among them are hidden by its defaults).
        self.assertIn(">/cut.bin<", urls)
        self.assertNotIn(self.server.root, urls)

    def test_upload_unfinished_at_shutdown_is_logged_incomplete(self):
        with self.server.ftp() as client:
            conn = client.transfercmd("STOR left.bin")
            self.server.wait_for_line("^Ricezione file - left.bin$")
            conn.sendall(b"y" * 5000)
            self.assertEqual(self.server.stop(), 0)
            conn.close()
        (entry,) = self.entries(1)
        self.assertEqual((entry["filename"], entry["completion_status"]), ("/left.bin", "i"))

    def test_upload_may_not_replace_the_transfer_log(self):
        root = os.path.dirname(self.path)
        server = Server("--xferlog", self.path, root=root)
        self.addCleanup(server.close)
        with server.ftp() as client, self.assertRaises(ftplib.error_perm) as refused:
            client.storbinary("STOR xferlog", io.BytesIO(b"overwritten\n"))
        self.assertEqual(str(refused.exception), "550 Permission denied.")
        self.assertEqual(self.entries(0), [])

    def test_config_file_names_the_transfer_log_by_its_option_name(self):
        ini = os.path.join(os.path.dirname(self.path), "drop.ini")
        other = os.path.join(os.path.dirname(self.path), "other.xferlog")
        with open(ini, "w") as f:
            f.write(f"xferlog={other}\n")
        server = Server("--config", ini)
        self.addCleanup(server.close)
        with server.ftp() as client:
            client.storbinary("STOR c.bin", io.BytesIO(b"config"))
        server.stop()
        with open(other) as log:
            (entry,) = [parse_xferlog_line(line) for line in log]
        self.assertEqual((entry["filename"], entry["file_size"]), ("/c.bin", 6))

    def test_user_name_keeps_its_hidden_characters_out_of_the_line(self):
        with self.server.ftp(login=False) as client:
            client.login("a\u202eb\u2066c\u2028d", "x")
            client.storbinary("STOR u.bin", io.BytesIO(b"u"))
        (entry,) = self.entries(1)
        self.assertEqual(entry["username"], "a_b_c_d")

    def test_parser_rejects_what_breaks_the_format(self):
        good = "Sun Dec  6 04:05:09 2026 8 192.0.2.7 10 /a b _ i a bob ftp 0 * c\n"
        self.assertEqual(parse_xferlog_line(good)["file_size"], 10)
        for bad in [good.replace("/a", "/a b"), good.replace(" c\n", " x\n"), good.replace(" 10 ", " ten "),
                    good[:-1], good.replace(" b _ ", " b _\n")]:
            with self.subTest(line=bad), self.assertRaises(ValueError):
                parse_xferlog_line(bad)


if __name__ == "__main__":
    unittest.main()
