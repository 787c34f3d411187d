"""Installing: `cmake --install` puts every file where a Linux desktop and systemd look for it,
and each file passes its own format's checker."""
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ["KESTRUNE_BUILD_DIR"]
PREFIX = os.environ["KESTRUNE_INSTALL_PREFIX"].lstrip("/")
SYSCONF = os.environ["KESTRUNE_INSTALL_SYSCONFDIR"].lstrip("/")
ID = "org.example.kestruneftp"

EXPECTED = [
    "{p}/bin/kestruneftp", "{p}/bin/kestruneftpd",
    f"{{p}}/share/applications/{ID}.desktop", f"{{p}}/share/metainfo/{ID}.metainfo.xml",
    "{p}/share/icons/hicolor/scalable/apps/kestruneftp.svg",
    "{p}/share/man/man1/kestruneftp.1.gz", "{p}/share/man/man1/kestruneftpd.1.gz",
    "{p}/share/doc/kestruneftp/copyright", "{p}/share/doc/kestruneftp/changelog.gz",
    "{p}/lib/systemd/system/kestruneftp.service", "{s}/default/kestruneftp",
]


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kes-install-")
        cls.root = cls.tmp.name
        done = run("cmake", "--install", BUILD, env=dict(os.environ, DESTDIR=cls.root))
        assert done.returncode == 0, done.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, pattern):
        return os.path.join(self.root, pattern.format(p=PREFIX, s=SYSCONF))

    def checked(self, *args):
        done = run(*args)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done

    def test_installs_every_file_and_nothing_else(self):
        found = sorted(os.path.relpath(os.path.join(d, f), self.root)
                       for d, _, files in os.walk(self.root) for f in files)
        self.assertEqual(found, sorted(os.path.relpath(self.path(e), self.root) for e in EXPECTED))
        for program in ("kestruneftp", "kestruneftpd"):
            self.assertTrue(os.access(self.path(f"{{p}}/bin/{program}"), os.X_OK))
        self.assertEqual(os.readlink(self.path("{p}/share/man/man1/kestruneftpd.1.gz")), "kestruneftp.1.gz")

    def test_desktop_entry_and_appstream_metadata_validate(self):
        self.checked("desktop-file-validate", self.path(f"{{p}}/share/applications/{ID}.desktop"))
        self.checked("appstreamcli", "validate", "--no-net", "--pedantic",
                     self.path(f"{{p}}/share/metainfo/{ID}.metainfo.xml"))

    def test_service_unit_verifies(self):
        # The unit names the program where it will be installed; point it at this copy.
        unit = self.path("{p}/lib/systemd/system/kestruneftp.service")
        with open(unit) as f:
            text = f.read()
        self.assertIn(f"ExecStart=/{PREFIX}/bin/kestruneftpd ", text)
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "kestruneftp.service")
            with open(copy, "w") as f:
                f.write(text.replace(f"/{PREFIX}/bin/", self.path("{p}/bin/")))
            self.checked("systemd-analyze", "verify", "--man=no", copy)

    def test_manual_page_names_every_option_and_renders_cleanly(self):
        helped = self.checked(self.path("{p}/bin/kestruneftpd"), "--help").stdout
        options = set(re.findall(r"^\s+(?:-\w, )?--([\w-]+)", helped, re.M))
        self.assertIn("xferlog", options)
        with gzip.open(self.path("{p}/share/man/man1/kestruneftp.1.gz"), "rt") as f:
            page = f.read()
        tagged = [line for line in page.splitlines() if re.match(r"\.B[IR]? ", line)]
        documented = set(re.findall(r"\\-\\-([\w\\-]+)", "\n".join(tagged)))
        self.assertEqual({o.replace("\\-", "-") for o in documented}, options)
        rendered = run("man", "--warnings", "-l", self.path("{p}/share/man/man1/kestruneftp.1.gz"),
                       env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
        self.assertIn("TRANSFER LOG", rendered.stdout)


if __name__ == "__main__":
    unittest.main()
