# SPDX-License-Identifier: Apache-2.0
"""End-to-end: folders made, entered and listed by real clients, and paths that try to leave the root."""
import datetime
import ftplib
import io
import os
import random
import re
import tempfile
import time
import unittest

from harness import ServerTestCase, curl, lftp, login_raw

LISTING_LINE = re.compile(rb"^drwxrwxrwx  1 anonymou_ftp ftp             0 "
                          rb"(?P<stamp>[A-Z][a-z]{2} \d\d \d\d:\d\d) (?P<name>[^\r\n]+)$")
CANT_GO_UNDER_ROOT = '250 (Can\'t go under root dir) set to Directory ... "/"'
PERMISSION_DENIED = "550 Permission denied."
NOT_ALLOWED = "553 File name not allowed."
LARGE_FILE = random.Random(5).randbytes(8 * 1024 * 1024)


class ListingCheck:
    """Checks a listing's exact form: CR LF lines, each stamped with the time of the listing."""

    def __init__(self, test):
        self.test = test
        self.before = datetime.datetime.now()

    def names(self, listing, line_end=b"\r\n"):
        after = datetime.datetime.now()
        stamps = {when.strftime("%b %d %H:%M").encode() for when in (self.before, after)}
        lines = listing.split(line_end)
        self.test.assertEqual(lines.pop(), b"", f"listing does not end in {line_end!r}: {listing!r}")
        names = []
        for line in lines:
            match = LISTING_LINE.match(line)
            self.test.assertIsNotNone(match, line)
            self.test.assertIn(match["stamp"], stamps)
            names.append(match["name"].decode())
        return names


def raw_list(client, line="LIST"):
    """The listing's bytes as they came, and the reply that followed."""
    with client.transfercmd(line) as conn:
        chunks = []
        while chunk := conn.recv(65536):
            chunks.append(chunk)
    return b"".join(chunks), client.voidresp()


class FolderTreeTest(ServerTestCase):
    def listing(self, client, line="LIST"):
        check = ListingCheck(self)
        listing, reply = raw_list(client, line)
        self.assertEqual(reply, "226 Completed...")
        return check.names(listing)

    def test_tree_made_with_mkd_entered_with_cwd_and_listed(self):
        root = self.server.root
        with self.server.ftp() as client:
            client.storbinary("STOR top.bin", io.BytesIO(b"files are never listed"))
            self.assertEqual(self.listing(client), [])

            steps = [
                # (line, reply, status line, PWD after)
                ("MKD b", '257 "/b" Directory created...', "Directory created - /b", "/"),
                ("MKD a", '257 "/a" Directory created...', "Directory created - /a", "/"),
                ("XMKD a b", '257 "/a b" Directory created...', "Directory created - /a b", "/"),
                ("CWD a", "250 set to Directory .../a", "set to Directory - /a", "/a"),
                ("MKD x", '257 "/a/x" Directory created...', "Directory created - /a/x", "/a"),
                ("MKDIR /b/y", '257 "/b/y" Directory created...', "Directory created - /b/y", "/a"),
                ("CWD x", "250 set to Directory .../a/x", "set to Directory - /a/x", "/a/x"),
                ("CWD ..", "250 set to Directory .../a", "set to Directory - /a", "/a"),
                ("CWD /b/y", "250 set to Directory .../b/y", "set to Directory - /b/y", "/b/y"),
                ("CWD ../../a", "250 set to Directory .../a", "set to Directory - /a", "/a"),
                ("MKD /été", '257 "/été" Directory created...', "Directory created - /été", "/a"),
            ]
            for line, reply, status, pwd in steps:
                with self.subTest(line=line):
                    start = len(self.server.lines)
                    self.assertEqual(client.sendcmd(line), reply)
                    self.server.wait_for_line(f"^{re.escape(status)}$", start)
                    self.assertEqual(client.sendcmd("PWD"), f'257 "{pwd}" is current directory.')

            # In /a: a plain name lands here, a name with a folder part starts at the root.
            client.storbinary("STOR in.bin", io.BytesIO(b"in a"))
            client.storbinary("STOR b/z.bin", io.BytesIO(b"in b"))
            self.assertEqual(self.listing(client), ["x"])
            self.assertEqual(client.sendcmd("CWD .."), "250 set to Directory .../")
            self.assertEqual(client.sendcmd("PWD"), '257 "/" is current directory.')
            os.mkdir(os.path.join(root, "line\nend"))  # would break the listing's lines: left out
            self.assertEqual(self.listing(client), ["a", "a b", "b", "été"])
            self.assertEqual(self.listing(client, "LIST -la"), ["a", "a b", "b", "été"])

            errors = [
                ("MKD a", "550 Folder already exists."),
                ("CWD missing", "501 Error: 76, Path not found"),
                ("CWD top.bin", "501 Error: 20, Not a directory"),
            ]
            for line, reply in errors:
                with self.subTest(line=line):
                    with self.assertRaises(ftplib.error_perm) as failed:
                        client.sendcmd(line)
                    self.assertEqual(str(failed.exception), reply)
                    self.assertEqual(client.sendcmd("PWD"), '257 "/" is current directory.')

        self.assertEqual(sorted(os.listdir(root)), ["a", "a b", "b", "line\nend", "top.bin", "été"])
        self.assertEqual(sorted(os.listdir(os.path.join(root, "a"))), ["in.bin", "x"])
        self.assertEqual(sorted(os.listdir(os.path.join(root, "b"))), ["y", "z.bin"])

    def test_curl_and_lftp_build_and_walk_a_tree(self):
        with tempfile.TemporaryDirectory(prefix="kes-src-") as local:
            source = os.path.join(local, "photo.jpg")
            with open(source, "wb") as out:
                out.write(bytes(range(256)) * 4000)

            done = curl(self.server, "--ftp-create-dirs", "-T", source, path="2006/july/photo.jpg")
            self.assertEqual(done.returncode, 0, done.stderr)
            check = ListingCheck(self)
            done = curl(self.server, path="2006/")
            self.assertEqual(done.returncode, 0, done.stderr)
            # curl turns the CR LF of a listing into the host's line end.
            self.assertEqual(check.names(done.stdout, b"\n"), ["july"])

            # lftp reads the listing lines itself.
            done = lftp(self.server, f"mkdir -p 2007/may; cd 2007/may; put {source}; cd ../..; "
                                     "mkdir 2005; cls -1; cd 2006/july/..; cls -1; quote PWD")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.split(b"\n"),
                             [b"2005/", b"2006/", b"2007/", b"july/", b'257 "/2006" is current directory.', b""])

            for folder in ("2006/july", "2007/may"):
                with open(os.path.join(self.server.root, folder, "photo.jpg"), "rb") as stored, \
                        open(source, "rb") as sent:
                    self.assertEqual(stored.read(), sent.read(), folder)


    def test_lftp_mirrors_a_local_tree_twice(self):
        with tempfile.TemporaryDirectory(prefix="kes-src-") as local:
            tree = {
                "top.txt": b"top\n",
                "a/big.bin": LARGE_FILE,
                "a/b/every-byte.bin": bytes(range(256)) * 100,
                "c/empty": b"",
                "d e/with space.txt": b"spaces",
            }
            for name, content in tree.items():
                os.makedirs(os.path.dirname(os.path.join(local, name)), exist_ok=True)
                with open(os.path.join(local, name), "wb") as out:
                    out.write(content)
            # The second run finds the folders there and, since files are never listed, sends
            # every file again over the first copy.
            for run in ("first", "second"):
                with self.subTest(run=run):
                    done = lftp(self.server, f"mirror -R {local} up")
                    self.assertEqual(done.returncode, 0, done.stderr)
                    for name, content in tree.items():
                        with open(os.path.join(self.server.root, "up", name), "rb") as stored:
                            self.assertEqual(stored.read(), content, name)
            stored = {os.path.relpath(os.path.join(folder, name), os.path.join(self.server.root, "up"))
                      for folder, _, names in os.walk(os.path.join(self.server.root, "up")) for name in names}
            self.assertEqual(stored, set(tree))


class WalkingTheTreeTest(ServerTestCase):
    """What clients that walk a tree rely on: CDUP, MKD's quoted path, listings of a named folder,
    the long line's nine fields and the machine listing. The root holds /a with x and y and a file,
    and /b."""

    NO_SUCH = "550 No such folder."

    def setUp(self):
        super().setUp()
        for folder in ("a/x", "a/y", "b"):
            os.makedirs(os.path.join(self.server.root, folder))
        with open(os.path.join(self.server.root, "a", "file.bin"), "wb") as out:
            out.write(b"never listed")

    def reply(self, client, line):
        try:
            return client.sendcmd(line)
        except ftplib.Error as refused:
            return str(refused)

    def test_cdup_and_xcup_climb_as_cwd_dotdot_does(self):
        with self.server.ftp() as client:
            client.cwd("a/x")
            steps = [
                ("CDUP", "250 set to Directory .../a", "set to Directory - /a", "/a"),
                ("XCUP", "250 set to Directory .../", "set to Directory - /", "/"),
                ("CDUP", CANT_GO_UNDER_ROOT, "Can't go under root dir - set to Directory  - /", "/"),
            ]
            for line, reply, status, pwd in steps:
                with self.subTest(line=line, pwd=pwd):
                    start = len(self.server.lines)
                    self.assertEqual(client.sendcmd(line), reply)
                    self.server.wait_for_line(f"^{re.escape(status)}$", start)
                    self.assertEqual(client.pwd(), pwd)

    def test_mkd_answers_257_with_the_quoted_path_or_550_for_a_folder_that_is_there(self):
        with self.server.ftp() as client:
            client.cwd("a")
            cases = [
                ("MKD new", '257 "/a/new" Directory created...'),
                ('MKD say "hi"', '257 "/a/say ""hi""" Directory created...'),
                ("MKD /b/new", '257 "/b/new" Directory created...'),
                ("MKD x", "550 Folder already exists."),
                ("MKD /b", "550 Folder already exists."),
                ("MKD file.bin", "501 Error: 17, File exists"),
            ]
            for line, reply in cases:
                with self.subTest(line=line):
                    self.assertEqual(self.reply(client, line), reply)
            # ftplib reads the quoted path back, a doubled quote and all.
            self.assertEqual(client.mkd('q"uote'), '/a/q"uote')
        self.assertTrue(os.path.isdir(os.path.join(self.server.root, "a", 'say "hi"')))

    def test_list_and_nlst_show_the_named_folder(self):
        with self.server.ftp() as client:
            client.cwd("b")
            cases = [
                # (line, names listed, or the refusal)
                ("LIST /a", ["x", "y"]),
                ("LIST ../a", ["x", "y"]),
                ("LIST -la /a", ["x", "y"]),
                ("LIST -a -l /a/", ["x", "y"]),
                ("LIST -la", []),
                ("LIST /", ["a", "b"]),
                ("NLST /a", ["x", "y"]),
                ("NLST -a /a", ["x", "y"]),
                ("LIST nosuch", self.NO_SUCH),
                ("NLST nosuch", self.NO_SUCH),
                ("LIST /a/file.bin", self.NO_SUCH),
                ("LIST ../..", self.NO_SUCH),
            ]
            for line, expected in cases:
                with self.subTest(line=line):
                    if isinstance(expected, str):
                        with self.assertRaises(ftplib.error_perm) as refused:
                            raw_list(client, line)
                        self.assertEqual(str(refused.exception), expected)
                        continue
                    check = ListingCheck(self)
                    listing, reply = raw_list(client, line)
                    self.assertEqual(reply, "226 Completed...")
                    if line.startswith("NLST"):
                        self.assertEqual(listing.decode().split("\r\n"), expected + [""])
                    else:
                        self.assertEqual(check.names(listing), expected)
            self.assertEqual(client.pwd(), "/b")
            # ftplib's own calls, as a script uses them.
            self.assertEqual(client.nlst("/a"), ["x", "y"])
            lines = []
            client.dir("/a", lines.append)
        fields = [line.split(None, 8) for line in lines]
        self.assertEqual([len(f) for f in fields], [9, 9])
        self.assertEqual([f[8] for f in fields], ["x", "y"])
        self.assertEqual({tuple(f[:5]) for f in fields}, {("drwxrwxrwx", "1", "anonymou_ftp", "ftp", "0")})

    def test_mlsd_and_mlst_give_each_folder_with_its_facts(self):
        def on_disk(name):
            info = os.stat(os.path.join(self.server.root, name))
            return {"type": "dir", "modify": time.strftime("%Y%m%d%H%M%S", time.gmtime(info.st_mtime)),
                    "size": str(info.st_size), "unique": f"{info.st_dev:x}g{info.st_ino:x}"}

        with self.server.ftp() as client:
            self.assertIn(" MLST type*;modify*;size*;unique*;", client.sendcmd("FEAT").split("\n"))
            self.assertEqual(list(client.mlsd("/a")), [("x", on_disk("a/x")), ("y", on_disk("a/y"))])
            client.cwd("a")
            self.assertEqual([name for name, _ in client.mlsd()], ["x", "y"])
            self.assertEqual([name for name, _ in client.mlsd("..")], ["a", "b"])
            with self.assertRaises(ftplib.error_perm) as refused:
                list(client.mlsd("nosuch"))
            self.assertEqual(str(refused.exception), self.NO_SUCH)
            facts = on_disk("a/x")
            self.assertEqual(client.sendcmd("MLST x").split("\n"), [
                "250-Listing /a/x",
                f" type=dir;modify={facts['modify']};size={facts['size']};unique={facts['unique']}; /a/x",
                "250 End."])
            # OPTS MLST chooses the facts that MLSD sends over its data connection.
            self.assertEqual(client.sendcmd("OPTS MLST type;size;modify;"), "200 MLST OPTS type;size;modify;")
            self.assertEqual(list(client.mlsd()), [
                (name, {k: v for k, v in on_disk(f"a/{name}").items() if k != "unique"}) for name in ("x", "y")])


class EscapeTest(ServerTestCase):
    """Links on the real disk that lead out of the upload root are refused by every command, and
    nothing is written outside it. The ways out by name alone are tst_clientpath's table."""

    def setUp(self):
        super().setUp()
        outside = tempfile.TemporaryDirectory(prefix="kes-outside-")
        self.addCleanup(outside.cleanup)
        self.outside = outside.name
        with open(os.path.join(self.outside, "secret.txt"), "wb") as secret:
            secret.write(b"keep me")
        os.symlink(self.outside, os.path.join(self.server.root, "out"))
        os.symlink(os.path.join(self.outside, "secret.txt"), os.path.join(self.server.root, "link.txt"))
        # Dangling links: what is created through them appears where they point.
        os.symlink(os.path.join(self.outside, "new.txt"), os.path.join(self.server.root, "ghost.txt"))
        os.symlink(os.path.join(self.outside, "new"), os.path.join(self.server.root, "ghost"))
        os.mkdir(os.path.join(self.server.root, "d"))

    def assertNothingWrittenOutside(self):
        self.assertEqual(os.listdir(self.outside), ["secret.txt"])
        with open(os.path.join(self.outside, "secret.txt"), "rb") as secret:
            self.assertEqual(secret.read(), b"keep me")
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.server.root))), ["kesftplog.txt", "root"])
        self.assertEqual(sorted(os.listdir(self.server.root)), ["d", "ghost", "ghost.txt", "link.txt", "out"])
        self.assertEqual(os.listdir(os.path.join(self.server.root, "d")), [])

    def test_stor_mkd_and_cwd_stay_inside_the_root(self):
        cases = [
            # (label, line, reply); each on a new connection, CWD from /d to show the way back
            ("STOR through a folder link", "STOR out/x.txt", PERMISSION_DENIED),
            ("STOR onto a file link", "STOR /link.txt", PERMISSION_DENIED),
            ("STOR onto a dangling link", "STOR /ghost.txt", PERMISSION_DENIED),
            ("STOR a control character", "STOR a\x01b.txt", NOT_ALLOWED),
            ("MKD a control character", "MKD a\tb", NOT_ALLOWED),
            ("MKD through a folder link", "MKD out/x", PERMISSION_DENIED),
            ("MKD onto a dangling link", "MKD ghost", PERMISSION_DENIED),
            ("CWD through a folder link", "CWD /out", CANT_GO_UNDER_ROOT),
            ("CWD into a dangling link", "CWD /ghost", CANT_GO_UNDER_ROOT),
        ]
        for label, line, reply in cases:
            with self.subTest(case=label):
                sock, reader = self.server.raw()
                login_raw(sock, reader)
                self.assertEqual(self.command(sock, reader, b"PORT 127,0,0,1,4,0\r\n"),
                                 "200 Port completed... on: 127.0.0.1:1024")
                if line.startswith("CWD"):
                    self.assertEqual(self.command(sock, reader, b"CWD d\r\n"), "250 set to Directory .../d")
                self.assertEqual(self.command(sock, reader, line.encode() + b"\r\n"), reply)
                self.assertEqual(self.command(sock, reader, b"PWD\r\n"), '257 "/" is current directory.')
                sock.close()
        self.assertNothingWrittenOutside()

    def test_a_real_client_cannot_climb_out(self):
        with tempfile.TemporaryDirectory(prefix="kes-src-") as local:
            source = os.path.join(local, "x.txt")
            with open(source, "wb") as out:
                out.write(b"escaped")
            for target in ("../x.txt", "out/x.txt"):
                with self.subTest(target=target):
                    done = lftp(self.server, f"put {source} -o {target}")
                    self.assertNotEqual(done.returncode, 0)
                    self.assertIn(b"550 Permission denied.", done.stderr)
        self.assertNothingWrittenOutside()


class DepthAndLengthTest(ServerTestCase):
    NOT_ALLOWED = "553 File name not allowed."

    def refused(self, client, line):
        with self.assertRaises(ftplib.error_perm) as refused:
            if line.startswith("STOR"):
                client.storbinary(line, io.BytesIO(b"x"))
            else:
                client.sendcmd(line)
        return str(refused.exception)

    def test_folders_stop_64_levels_down_and_paths_at_1024_bytes(self):
        deepest = "/" + "/".join(["d"] * 64)
        # Five 200-byte names make 1,005 bytes of path; a sixth of 18 bytes makes 1,024.
        long_folder = "".join(f"/{c * 200}" for c in "abcde")
        with self.server.ftp() as client:
            for _ in range(64):
                client.mkd("d")
                client.cwd("d")
            self.assertEqual(client.pwd(), deepest)
            self.assertEqual(client.storbinary("STOR in-the-deepest.bin", io.BytesIO(b"ok")),
                             "226 Completed...")
            for folder in ("/" + c * 200 for c in "abcde"):
                client.mkd(long_folder[:long_folder.index(folder) + len(folder)])
            self.assertEqual(client.sendcmd(f"MKD {long_folder}/{'f' * 18}"),
                             f'257 "{long_folder}/{"f" * 18}" Directory created...')
            cases = [
                ("MKD one level deeper", "MKD d"),
                ("MKD two levels deeper in one line", "MKD e/f"),
                ("STOR into a folder one level deeper", f"STOR {deepest}/e/x.bin"),
                ("MKD with a path of 1,025 bytes", f"MKD {long_folder}/{'g' * 19}"),
                ("STOR with a path of 1,025 bytes", f"STOR {long_folder}/{'g' * 19}"),
            ]
            for label, line in cases:
                with self.subTest(label):
                    self.assertEqual(self.refused(client, line), self.NOT_ALLOWED)
        deepest_on_disk = os.path.join(self.server.root, *deepest.split("/"))
        self.assertEqual(os.listdir(deepest_on_disk), ["in-the-deepest.bin"])
        self.assertEqual(os.listdir(os.path.join(self.server.root, *long_folder.split("/"))), ["f" * 18])


if __name__ == "__main__":
    unittest.main()
