# SPDX-License-Identifier: Apache-2.0
"""Installing: each of the two packages' components puts its files where a Linux desktop and
systemd look for them, each file passes its own format's checker, the packages CPack makes hold
those files and depend on what they should, the service runs as a static user of its own, and the
two install over the single package of 1.0.0 (its maintainer scripts are in kestruneftp-1.0.0)."""
import glob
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
UNIT = "{p}/lib/systemd/system/kestruneftp.service"
HERE = os.path.dirname(os.path.abspath(__file__))

# Component, the Debian package it becomes, and its files.
COMPONENTS = {
    "daemon": ("kestruneftpd", [
        "{p}/bin/kestruneftpd", "{p}/share/man/man1/kestruneftpd.1.gz", UNIT,
        "{p}/lib/sysusers.d/kestruneftp.conf", "{p}/lib/tmpfiles.d/kestruneftp.conf",
        "{s}/default/kestruneftp",
        "{p}/share/doc/kestruneftpd/copyright", "{p}/share/doc/kestruneftpd/changelog.gz",
    ]),
    "window": ("kestruneftp", [
        "{p}/bin/kestruneftp", "{p}/share/man/man1/kestruneftp.1.gz",
        f"{{p}}/share/applications/{ID}.desktop", f"{{p}}/share/metainfo/{ID}.metainfo.xml",
        "{p}/share/icons/hicolor/scalable/apps/kestruneftp.svg",
        "{p}/share/doc/kestruneftp/copyright", "{p}/share/doc/kestruneftp/changelog.gz",
    ]),
}


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=240, **kwargs)


def files_below(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, files in os.walk(root) for f in files)


def named(pattern):
    return pattern.format(p=PREFIX, s=SYSCONF)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kes-install-")
        cls.roots = {}
        for component in COMPONENTS:
            root = cls.roots[component] = os.path.join(cls.tmp.name, component)
            done = run("cmake", "--install", BUILD, "--component", component,
                       env=dict(os.environ, DESTDIR=root))
            assert done.returncode == 0, done.stderr
        cls.debs = os.path.join(cls.tmp.name, "debs")
        done = run("cpack", "-G", "DEB", "-B", cls.debs, "--config",
                   os.path.join(BUILD, "CPackConfig.cmake"))
        assert done.returncode == 0, done.stdout + done.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, pattern, component="daemon"):
        return os.path.join(self.roots[component], named(pattern))

    def checked(self, *args, **kwargs):
        done = run(*args, **kwargs)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done

    def packages(self):
        found = {}
        for deb in glob.glob(os.path.join(self.debs, "*.deb")):
            found[self.checked("dpkg-deb", "-f", deb, "Package").stdout.strip()] = deb
        return found

    def unit_text(self):
        with open(self.path(UNIT)) as f:
            return f.read()

    def test_each_component_installs_its_files_and_nothing_else(self):
        for component, (_, expected) in COMPONENTS.items():
            with self.subTest(component):
                self.assertEqual(files_below(self.roots[component]),
                                 sorted(named(e) for e in expected))
        self.assertTrue(os.access(self.path("{p}/bin/kestruneftpd"), os.X_OK))
        self.assertTrue(os.access(self.path("{p}/bin/kestruneftp", "window"), os.X_OK))
        # The window's page is the server's, which the window's package depends on.
        self.assertEqual(os.readlink(self.path("{p}/share/man/man1/kestruneftp.1.gz", "window")),
                         "kestruneftpd.1.gz")

    def test_packages_hold_the_components_and_the_server_needs_no_desktop(self):
        debs = {}
        for package, deb in self.packages().items():
            depends = self.checked("dpkg-deb", "-f", deb, "Depends").stdout.strip()
            listing = self.checked("dpkg-deb", "-c", deb).stdout
            contents = sorted(line.split(None, 5)[5].split(" -> ")[0].lstrip("./")
                              for line in listing.splitlines() if not line.startswith("d"))
            debs[package] = ({d.split()[0] for d in depends.split(", ")}, depends, contents)
        self.assertEqual(sorted(debs), ["kestruneftp", "kestruneftpd"])
        for package, files in COMPONENTS.values():
            with self.subTest(package):
                self.assertEqual(debs[package][2], sorted(named(f) for f in files))
        server, _, _ = debs["kestruneftpd"]
        for needed in ("libqt6core6", "libqt6network6", "libssl3", "systemd-sysusers",
                       "systemd-tmpfiles"):
            self.assertIn(needed, server)
        desktop = {d for d in server if re.match(r"libqt6(gui|widgets|svg)|libgl|libx|libqrencode", d)}
        self.assertEqual(desktop, set())
        window, depends, _ = debs["kestruneftp"]
        if os.environ.get("KESTRUNE_BUILD_UI") == "ON":  # else kestruneftp is headless too
            self.assertIn("libqt6widgets6", window)
        self.assertRegex(depends, r"(^|, )kestruneftpd \(= [\d.]+\)")

    def old_single_package(self, out):
        """What 1.0.0 installed, as one package kestruneftp: both components' files under one name
        (with the manual page's link the other way round), without the static user's files."""
        tree = os.path.join(out, "kestruneftp-1.0.0")
        for component in COMPONENTS:
            shutil.copytree(self.roots[component], tree, symlinks=True, dirs_exist_ok=True)
        for gone in ("{p}/lib/sysusers.d/kestruneftp.conf", "{p}/lib/tmpfiles.d/kestruneftp.conf"):
            os.remove(os.path.join(tree, named(gone)))
        shutil.rmtree(os.path.join(tree, named("{p}/share/doc/kestruneftpd")))
        pages = os.path.join(tree, named("{p}/share/man/man1"))
        os.replace(os.path.join(pages, "kestruneftpd.1.gz"), os.path.join(pages, "kestruneftp.1.gz"))
        os.symlink("kestruneftp.1.gz", os.path.join(pages, "kestruneftpd.1.gz"))
        control = os.path.join(tree, "DEBIAN")
        shutil.copytree(os.path.join(HERE, "kestruneftp-1.0.0"), control)
        arch = self.checked("dpkg", "--print-architecture").stdout.strip()
        with open(os.path.join(control, "control"), "w") as f:
            f.write(f"Package: kestruneftp\nVersion: 1.0.0\nArchitecture: {arch}\n"
                    "Maintainer: the KestruneFTP developers <kestruneftp@example.org>\n"
                    "Description: FTP drop box, window and server in one package\n")
        with open(os.path.join(control, "conffiles"), "w") as f:
            f.write("/" + named("{s}/default/kestruneftp") + "\n")
        return self.checked("dpkg-deb", "-Znone", "--root-owner-group", "--build", tree,
                            out + "/old.deb")

    def test_the_two_packages_install_over_the_single_one_of_1_0_0(self):
        new = self.packages()
        # The dependencies on system libraries are not what is tried here; an empty package
        # database has none of them. apt lets dpkg set a package aside that a new one breaks
        # until its own new version comes (--auto-deconfigure), whichever it unpacks first.
        for order in (["kestruneftpd", "kestruneftp"], ["kestruneftp", "kestruneftpd"]):
            with self.subTest(order=order), tempfile.TemporaryDirectory(prefix="kes-up-") as out:
                root = os.path.join(out, "root")
                admin = os.path.join(root, "var/lib/dpkg")
                for folder in ("info", "updates", "triggers"):
                    os.makedirs(os.path.join(admin, folder))
                os.makedirs(os.path.join(root, "etc"))  # for the service's user
                open(os.path.join(admin, "status"), "w").close()
                self.old_single_package(out)
                dpkg = ["dpkg", f"--root={root}", "--force-script-chrootless", "--force-not-root",
                        "--force-depends", "--log=/dev/null"]
                self.checked(*dpkg, "--install", out + "/old.deb")
                self.checked(*dpkg, "--auto-deconfigure", "--install",
                             *(new[name] for name in order))
                query = ["dpkg-query", f"--admindir={admin}"]
                states = self.checked(*query, "--show", "--showformat",
                                      "${Package} ${Version} ${db:Status-Abbrev}\n").stdout
                self.assertEqual(sorted(states.split("\n")[:-1]),
                                 ["kestruneftp 1.0.1 ii ", "kestruneftpd 1.0.1 ii "])
                for path, owner in (("{p}/bin/kestruneftpd", "kestruneftpd"),
                                    ("{p}/share/man/man1/kestruneftpd.1.gz", "kestruneftpd"),
                                    (UNIT, "kestruneftpd"), ("{s}/default/kestruneftp", "kestruneftpd"),
                                    ("{p}/bin/kestruneftp", "kestruneftp")):
                    self.assertTrue(os.path.exists(os.path.join(root, named(path))), path)
                    found = self.checked(*query, "--search", "/" + named(path)).stdout
                    self.assertEqual(found.split(":")[0], owner, path)

    def test_desktop_entry_and_appstream_metadata_validate(self):
        self.checked("desktop-file-validate", self.path(f"{{p}}/share/applications/{ID}.desktop",
                                                         "window"))
        self.checked("appstreamcli", "validate", "--no-net", "--pedantic",
                     self.path(f"{{p}}/share/metainfo/{ID}.metainfo.xml", "window"))

    def test_service_unit_verifies_and_scores_as_hardened(self):
        # The unit names the program where it will be installed; point it at this copy.
        text = self.unit_text()
        self.assertIn(f"ExecStart=/{PREFIX}/bin/kestruneftpd ", text)
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "kestruneftp.service")
            with open(copy, "w") as f:
                f.write(text.replace(f"/{PREFIX}/bin/", self.path("{p}/bin/")))
            self.checked("systemd-analyze", "verify", "--man=no", copy)
            scored = self.checked("systemd-analyze", "security", "--offline=true", copy).stdout
        score = float(re.search(r"Overall exposure level for \S+: ([\d.]+)", scored).group(1))
        # 1.4 before the server could list the machine's addresses (AF_NETLINK) for its certificate.
        self.assertLessEqual(score, 1.5, scored)

    def test_service_runs_as_its_static_user_with_group_readable_uploads(self):
        settings = {}
        for line in self.unit_text().splitlines():
            name, _, value = line.partition("=")
            if value and not line.startswith("#"):
                settings.setdefault(name, []).append(value)
        self.assertNotIn("DynamicUser", settings)
        self.assertEqual((settings["User"], settings["Group"]), (["kestruneftp"], ["kestruneftp"]))
        self.assertEqual(settings["UMask"], ["0027"])
        self.assertEqual(settings["LimitNOFILE"], ["16384"])
        # The daemon asks the kernel over netlink for the addresses its certificate names.
        self.assertEqual(set(" ".join(settings["RestrictAddressFamilies"]).split()),
                         {"AF_INET", "AF_INET6", "AF_NETLINK"})

    def test_sysusers_and_tmpfiles_make_the_user_and_a_setgid_upload_folder(self):
        with tempfile.TemporaryDirectory(prefix="kes-root-") as root:
            os.makedirs(os.path.join(root, "etc"))
            self.checked("systemd-sysusers", f"--root={root}",
                         self.path("{p}/lib/sysusers.d/kestruneftp.conf"))
            with open(os.path.join(root, "etc/passwd")) as f:
                user = next(line.split(":") for line in f if line.startswith("kestruneftp:"))
            with open(os.path.join(root, "etc/group")) as f:
                group = next(line.split(":") for line in f if line.startswith("kestruneftp:"))
            self.assertLess(int(user[2]), 1000)  # a system user
            self.assertEqual(user[3], group[2])
            self.assertEqual(user[6].strip(), "/usr/sbin/nologin")
        with open(self.path("{p}/lib/tmpfiles.d/kestruneftp.conf")) as f:
            lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
        self.assertIn(["d", "/var/lib/kestruneftp/uploads", "2750", "kestruneftp", "kestruneftp",
                       "-"], lines)
        # The service's KESTRUNEFTP_ROOT default is that folder.
        with open(self.path("{s}/default/kestruneftp")) as f:
            self.assertRegex(f.read(), r"(?m)^KESTRUNEFTP_ROOT=/var/lib/kestruneftp/uploads$")

    def test_manual_page_names_every_option_and_renders_cleanly(self):
        helped = self.checked(self.path("{p}/bin/kestruneftpd"), "--help").stdout
        options = set(re.findall(r"^\s+(?:-\w, )?--([\w-]+)", helped, re.M))
        self.assertIn("xferlog", options)
        page_path = self.path("{p}/share/man/man1/kestruneftpd.1.gz")
        with gzip.open(page_path, "rt") as f:
            page = f.read()
        tagged = [line for line in page.splitlines() if re.match(r"\.B[IR]? ", line)]
        documented = set(re.findall(r"\\-\\-([\w\\-]+)", "\n".join(tagged)))
        self.assertEqual({o.replace("\\-", "-") for o in documented}, options)
        rendered = run("man", "--warnings", "-l", page_path,
                       env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
        self.assertIn("TRANSFER LOG", rendered.stdout)


if __name__ == "__main__":
    unittest.main()
