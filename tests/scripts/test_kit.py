"""Setup built with a kit (TOLVANEX_KIT_DIR): the pins cmake/KitPins.cmake writes, on a kit made
here; a configuration that stops at a kit it cannot pin; and a changed installer building Setup
again, with the release preset's compiler, in a build folder of its own."""

import hashlib
import os
import re
import subprocess
import tempfile
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PINS = os.path.join(ROOT, "cmake", "KitPins.cmake")
INSTALLERS = ("msttss22L.exe", "Install.exe")


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, check=False, **options)


def said(result):
    """What a command said on its standard error, as one line: CMake wraps its messages."""
    return " ".join(result.stderr.split())


def make_kit(folder, contents):
    """A kit folder with the installers given ({name: bytes, or None for a folder})."""
    os.makedirs(folder, exist_ok=True)
    for name, content in contents.items():
        path = os.path.join(folder, name)
        if content is None:
            os.makedirs(path)
        else:
            with open(path, "wb") as file:
                file.write(content)
    return folder


def sha256(content):
    return hashlib.sha256(content).hexdigest()


class Pins(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kit-pins-")
        self.addCleanup(run, ["rm", "-rf", self.work])

    def pin(self, kit):
        out = os.path.join(self.work, "out")
        os.makedirs(out, exist_ok=True)
        result = run(["cmake", f"-DKIT_DIR={kit}", f"-DOUT_DIR={out}", "-P", PINS])
        return result, out

    def read(self, out, name):
        with open(os.path.join(out, name), encoding="utf-8") as file:
            return file.read()

    def test_each_installer_is_pinned_by_its_sha256_in_order(self):
        contents = {"msttss22L.exe": b"the prerequisite", "Install.exe": b"the main installer"}
        result, out = self.pin(make_kit(os.path.join(self.work, "kit"), contents))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(out, "kit.sha256"),
                         "".join(f"{sha256(contents[n])}  {n}\n" for n in INSTALLERS))
        header = self.read(out, "KitPins.h")
        pins = re.findall(r"Sha256\{([^}]*)\}", header)
        self.assertEqual([bytes(int(b, 16) for b in pin.split(",")).hex() for pin in pins],
                         [sha256(contents[n]) for n in INSTALLERS])

    def test_without_a_kit_nothing_is_pinned(self):
        result, out = self.pin("")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(out, "kit.sha256"), "")
        self.assertIn("inline const Kit BuiltKit{};", self.read(out, "KitPins.h"))

    def test_a_kit_that_cannot_be_pinned_stops_saying_why(self):
        rows = [
            ("MissingMainInstaller", {"msttss22L.exe": b"x"}, "holds no Install.exe"),
            ("MissingPrerequisite", {"Install.exe": b"x"}, "holds no msttss22L.exe"),
            ("UnreadableMainInstaller", {"msttss22L.exe": b"x", "Install.exe": None},
             "Install.exe cannot be read"),
        ]
        for name, contents, why in rows:
            with self.subTest(name):
                result, out = self.pin(make_kit(os.path.join(self.work, name), contents))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(why, said(result))
                self.assertFalse(os.path.exists(os.path.join(out, "KitPins.h")))


class Build(unittest.TestCase):
    """The release preset's configuration and build of Setup, with a kit."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kit-build-")
        cls.addClassCleanup(run, ["rm", "-rf", cls.work])

    def configure(self, build, kit):
        return run(["cmake", "-S", ROOT, "-B", build, "--preset", "release",
                    "-DTOLVANEX_BUILD_TESTS=OFF", "-DTOLVANEX_PACKAGE_CHECKS=OFF",
                    f"-DTOLVANEX_KIT_DIR={kit}"])

    def test_configuring_with_a_kit_it_cannot_pin_stops_naming_the_file(self):
        kit = make_kit(os.path.join(self.work, "broken"), {"msttss22L.exe": b"x"})
        result = self.configure(os.path.join(self.work, "broken-build"), kit)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"TOLVANEX_KIT_DIR: {kit} holds no Install.exe", said(result))

    def test_a_changed_installer_builds_setup_again_with_its_new_hash(self):
        contents = {"msttss22L.exe": b"the prerequisite", "Install.exe": b"the main installer"}
        kit = make_kit(os.path.join(self.work, "kit"), contents)
        build = os.path.join(self.work, "build")
        result = self.configure(build, kit)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"Setup starts only this installer: {sha256(contents['Install.exe'])}  "
                      "Install.exe", result.stdout)

        def built_setup():
            made = run(["cmake", "--build", build, "--target", "Setup", "-j",
                        str(os.cpu_count() or 2)])
            self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
            with open(os.path.join(build, "bin", "Setup.exe"), "rb") as file:
                return file.read()

        first = built_setup()
        for content in contents.values():
            self.assertIn(hashlib.sha256(content).digest(), first)
        changed = b"another main installer"
        make_kit(kit, {"Install.exe": changed})
        second = built_setup()
        self.assertIn(hashlib.sha256(changed).digest(), second)
        self.assertNotIn(hashlib.sha256(contents["Install.exe"]).digest(), second)
        self.assertIn(hashlib.sha256(contents["msttss22L.exe"]).digest(), second)


if __name__ == "__main__":
    unittest.main()
